#!/usr/bin/python3
"""One RFC 2217 client at a time for a serial device, through pyserial's PortManager, on the
loopback (it prints "listening" once it does); a second connection waits in the listen queue, unanswered, until the first has gone.

    rfc2217-server.py DEVICE PORT
"""
import errno
import socket
import sys
import threading

import serial
import serial.rfc2217


class PseudoTerminal(serial.Serial):
    """A serial port without modem lines: a pseudo-terminal refuses their ioctl, which a real
    port takes."""

    def _quietly(self, update):
        try:
            update()
        except OSError as error:
            if error.errno not in (errno.ENOTTY, errno.EINVAL):
                raise

    def _update_rts_state(self):
        self._quietly(super()._update_rts_state)

    def _update_dtr_state(self):
        self._quietly(super()._update_dtr_state)

    def _update_break_state(self):
        self._quietly(super()._update_break_state)

    # The lines a modem would raise: none on a pseudo-terminal.
    cts = property(lambda self: False)
    dsr = property(lambda self: False)
    ri = property(lambda self: False)
    cd = property(lambda self: False)


class Connection:
    def __init__(self, client):
        self.client = client
        self.lock = threading.Lock()

    def write(self, data):
        with self.lock:
            self.client.sendall(data)


def serve(port, client):
    connection = Connection(client)
    try:
        # Offers its options at once: a client gone already (a probe) ends here.
        manager = serial.rfc2217.PortManager(port, connection)
    except OSError:
        client.close()
        return
    alive = True

    def to_client():
        while alive:
            data = port.read(port.in_waiting or 1)
            if data:
                try:
                    connection.write(b"".join(manager.escape(data)))
                except OSError:
                    return

    reader = threading.Thread(target=to_client, daemon=True)
    reader.start()
    try:
        while True:
            data = client.recv(1024)
            if not data:
                break
            port.write(b"".join(manager.filter(data)))
    except OSError as error:
        print("connection ended:", error, file=sys.stderr, flush=True)
    alive = False
    reader.join()
    client.close()


def main():
    port = PseudoTerminal(sys.argv[1], timeout=0.05)
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", int(sys.argv[2])))
    server.listen(1)
    print("listening", flush=True)
    while True:
        client, _ = server.accept()
        client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        serve(port, client)


if __name__ == "__main__":
    main()
