"""A relay for one SSH host of the fleet test: it carries each connection made to its own port to
the test's sshd, so that the test can drop that host's link by stopping the relay (by its
process id) while the other hosts keep theirs.

  python3 relay.py PORT_FILE TARGET_PORT

Listens on a free port of the loopback address and writes its number to PORT_FILE (whole, by a
rename, so that a reader never sees part of it); carries every connection to TARGET_PORT on the
loopback address until it is stopped.
"""
import os
import socket
import sys
import threading

target = int(sys.argv[2])
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(8)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write("%d\n" % server.getsockname()[1])
os.rename(sys.argv[1] + ".tmp", sys.argv[1])


def pump(source, sink):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    try:
        sink.shutdown(socket.SHUT_WR)
    except OSError:
        pass


while True:
    client, _ = server.accept()
    upstream = socket.create_connection(("127.0.0.1", target))
    for a, b in ((client, upstream), (upstream, client)):
        threading.Thread(target=pump, args=(a, b), daemon=True).start()
