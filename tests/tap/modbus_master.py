# A Modbus RTU master for the tap test: N reads of three holding registers of slave 17,
# each checked. With "mixed" as a fourth argument every fifth request from the fourth on
# reads beyond the slave's registers (its answer is exception 2, illegal data address) and
# every fifth from the fifth on writes a register with the value it holds; each outcome is
# checked as well. Prints "READS <good> OF <n>" and exits 0 when all were good.
#   /usr/bin/python3 modbus_master.py PORT BAUD N [mixed]
import sys

from pymodbus.client import ModbusSerialClient

port, baud, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
mixed = len(sys.argv) > 4 and sys.argv[4] == "mixed"
client = ModbusSerialClient(port, baudrate=baud, timeout=2)
if not client.connect():
    print("CONNECT FAILED")
    sys.exit(2)
good = 0
for i in range(n):
    address = i % 100
    if mixed and i % 5 == 3:
        r = client.read_holding_registers(500, 3, slave=17)
        ok = r.isError() and getattr(r, "exception_code", None) == 2
    elif mixed and i % 5 == 4:
        r = client.write_register(address, address, slave=17)
        ok = not r.isError() and r.address == address and r.value == address
    else:
        r = client.read_holding_registers(address, 3, slave=17)
        ok = not r.isError() and list(r.registers) == [address, address + 1, address + 2]
    if ok:
        good += 1
    else:
        print("BAD", i, r)
client.close()
print("READS", good, "OF", n)
sys.exit(0 if good == n else 1)
