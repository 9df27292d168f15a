# A Modbus RTU master for the tap test: N reads of three holding registers of slave 17,
# each checked. Prints "READS <good> OF <n>" and exits 0 when all were good.
#   /usr/bin/python3 modbus_master.py PORT BAUD N
import sys

from pymodbus.client import ModbusSerialClient

port, baud, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
client = ModbusSerialClient(port, baudrate=baud, timeout=2)
if not client.connect():
    print("CONNECT FAILED")
    sys.exit(2)
good = 0
for i in range(n):
    address = i % 100
    r = client.read_holding_registers(address, 3, slave=17)
    if not r.isError() and list(r.registers) == [address, address + 1, address + 2]:
        good += 1
    else:
        print("BAD", i, r)
client.close()
print("READS", good, "OF", n)
sys.exit(0 if good == n else 1)
