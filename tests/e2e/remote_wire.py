"""A small remote-call client for end-to-end tests that need to send what hqcall never would:
the opening, frames and bodies of docs/protocols.md ("Remote calls"), written by hand."""

import socket
import struct
import uuid

OPENING = b"\xb8HQC\x01\x00\x00\x00"
BRIDGE_NO_SERVER = b"\xb7HQB\x02\x00\x01\x00" + struct.pack("<I", 0)
HEADER = struct.Struct("<IBBHI")

HELLO, WELCOME, QUERY, CALL, REPLY, ADD_REF, RELEASE = 1, 2, 3, 4, 5, 6, 7
ADVISE, GOODBYE, ERROR = 8, 11, 12

SERVER_HATCHER = uuid.UUID("AB42B92B-CE51-11E8-8444-005056B2EAFC")
HATCHER_ADMINISTRATION = uuid.UUID("F2AAE3C0-1834-4D07-B83B-1287487083B8")
LOG_EVENTS = uuid.UUID("6C7FA763-2FAD-404C-B6AD-4AFEFC779C72")

# Statuses the tests expect (platform/include/hq/status/hq.inc).
INPUT_TOO_LONG = 0x803FCF61
NOT_SUPPORTED = 0x803FC004
NO_INTERFACE = 0x803FCFA2
BAD_FRAME = 0x803FCFB2
FRAME_KIND = 0x803FCFB3
VALUE_KIND = 0x803FCFB4
COUNT = 0x803FCFB5
UNKNOWN_EXPORT = 0x803FCFB6
NO_METHOD = 0x803FCFB7
CLEAR_PASSWORD = 0x803FCFB8
LOGIN_REFUSED = 0x803FCFD0


def guid(value):
    return value.bytes_le


def text(value):
    encoded = value.encode("utf-16-le")
    return struct.pack("<I", len(encoded) // 2) + encoded


def frame(kind, body=b"", request=0):
    return HEADER.pack(len(body), kind, 0, 0, request) + body


def hello(method=0, clsid=SERVER_HATCHER, host="e2e", user=None, password=None):
    body = struct.pack("<I", method) + guid(clsid) + text(host)
    if method == 1:
        body += text(user) + text(password)
    return frame(HELLO, body)


def call(export_id, iid, method, args=b"", count=0, request=1):
    body = struct.pack("<I", export_id) + guid(iid) + struct.pack("<HH", method, count) + args
    return frame(CALL, body, request)


def query(export_id, iid, request=1):
    return frame(QUERY, struct.pack("<I", export_id) + guid(iid), request)


def uses(kind, export_id, count=1, request=0):
    return frame(kind, struct.pack("<II", export_id, count), request)


class Peer:
    """One connection: frames sent as bytes, frames read whole."""

    def __init__(self, sock, timeout=10):
        self.sock = sock
        self.sock.settimeout(timeout)

    @classmethod
    def local(cls, path, **kw):
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.connect(path)
        return cls(sock, **kw)

    @classmethod
    def tcp(cls, port, **kw):
        """The hatcher's own Rux port, past the Bridge request that names no server."""
        sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        sock.sendall(BRIDGE_NO_SERVER)
        return cls(sock, **kw)

    def close(self):
        self.sock.close()

    def send(self, data):
        self.sock.sendall(data)

    def exact(self, size):
        data = b""
        while len(data) < size:
            chunk = self.sock.recv(size - len(data))
            if not chunk:
                raise EOFError(f"closed after {len(data)} of {size} bytes")
            data += chunk
        return data

    def read_frame(self):
        """(kind, request id, body)."""
        length, kind, _, _, request = HEADER.unpack(self.exact(HEADER.size))
        return kind, request, self.exact(length)

    def closed(self):
        """Whether the peer ended the connection (after whatever it still had to send)."""
        try:
            while True:
                if not self.sock.recv(65536):
                    return True
        except (ConnectionResetError, BrokenPipeError):
            return True
        except socket.timeout:
            return False

    def open(self, hello_bytes=None):
        """Sends the opening and a hello; the server's opening and its first frame."""
        self.send(OPENING + (hello_bytes or hello()))
        return self.exact(len(OPENING)), self.read_frame()

    def session(self, hello_bytes=None):
        """Opens a session: the root reference's export id and interface."""
        opening, (kind, _, body) = self.open(hello_bytes)
        assert opening == OPENING, opening
        assert kind == WELCOME, (kind, error_of(body) if kind == ERROR else body)
        _session, _limit, export_id = struct.unpack_from("<QII", body)
        return export_id, uuid.UUID(bytes_le=body[16:32])


def error_of(body):
    """The status of an error frame's body."""
    return struct.unpack_from("<I", body)[0]


def reply_status(body):
    return struct.unpack_from("<I", body)[0]


def reference_of(reply_body):
    """The reference a query's reply hands over: its export id."""
    status, count, _ = struct.unpack_from("<IHH", reply_body)
    assert status == 0 and count == 1 and reply_body[8] == 32, reply_body
    return struct.unpack_from("<I", reply_body, 10)[0]
