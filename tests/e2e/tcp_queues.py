"""The queues of the server's end of a test's loopback TCP connection, as /proc/net/tcp (or tcp6,
for a server that listens on both families) shows them. They tell what the server did with what
was sent, without a pause that guesses: whether it has read a piece of a request (so that the next
piece reaches it in a read of its own), or whether a reply waits for a client that reads nothing."""

import socket

from waiting import wait_for

# The table of each family, and how it writes an IPv4 address: the kernel's 32-bit word in
# hexadecimal, in tcp6 inside the IPv4-mapped IPv6 address.
_TABLES = (("/proc/net/tcp", "{}"), ("/proc/net/tcp6", "0000000000000000FFFF0000{}"))


def _word(host):
    return f"{int.from_bytes(socket.inet_aton(host), 'little'):08X}"


def server_queues(sock):
    """(bytes the server has not sent yet, bytes it has not read yet) on the server's end of the
    client socket's IPv4 connection, or None once that end is gone."""
    try:
        ends = (sock.getpeername(), sock.getsockname())
    except OSError:
        return None  # the connection was ended
    for path, form in _TABLES:
        wanted = tuple(f"{form.format(_word(host))}:{port:04X}" for host, port in ends)
        with open(path, encoding="ascii") as table:
            next(table)
            for line in table:
                fields = line.split()
                if (fields[1], fields[2]) == wanted:
                    unsent, unread = fields[4].split(":")
                    return int(unsent, 16), int(unread, 16)
    return None


def ended_by_peer(sock):
    """Whether the other end has closed the connection (looked at now, without waiting)."""
    sock.setblocking(False)
    try:
        return sock.recv(1) == b""
    except BlockingIOError:
        return False
    except ConnectionResetError:
        return True


def read_by_server(sock):
    """Whether the server has read all that was sent on the socket, or ended the connection."""
    queues = server_queues(sock)
    return queues is None or queues[1] == 0


def send_piece(sock, data):
    """Sends data and waits until the server has read all of it."""
    sock.sendall(data)
    wait_for(lambda: read_by_server(sock),
             f"the server to read the {len(data)} bytes sent from {sock.getsockname()}")
