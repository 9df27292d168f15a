# A Modbus RTU slave (address 17) on a serial port, for the tap test: holding register n
# holds n. Runs until killed.
#   /usr/bin/python3 modbus_slave.py PORT BAUD
import sys

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server import StartSerialServer
from pymodbus.transaction import ModbusRtuFramer

port, baud = sys.argv[1], int(sys.argv[2])
# pymodbus reads address a from the block's index a + 1.
block = ModbusSequentialDataBlock(0, [0] + list(range(200)))
context = ModbusServerContext(slaves={17: ModbusSlaveContext(hr=block)}, single=False)
StartSerialServer(context=context, framer=ModbusRtuFramer, port=port, baudrate=baud)
