#!/usr/bin/env python3
"""A launched server that never answers its client's request: it connects back as hqserver does
(the version hello with the child id cid, then the launch's proof from ZEL_CBPROOF) to the port
spp of its -objectserverparms, reads the request the hatcher forwards, tells the test on the port
given with --tell ("CID HEX-OF-THE-REQUEST" and a newline, then that connection stays open), and
holds the Connect Back connection without a byte more until the hatcher ends it. Then it ends,
and the test sees its connection end.

With --welcome never it takes its client instead (answers 0 and reads the transfer record), reads
the hatcher's remote-call opening and hello that begin the registration, tells the test so, and
never welcomes them."""

import os
import re
import socket
import struct
import sys

from bridge_wire import read_exact

# A guard against a process left behind, not a measure: the hatcher ends the wait long before.
HOLD_SECONDS = 600


def read_request(sock):
    """A version-2 Bridge request: the 12-byte head, whose length is little-endian when bit 0 of
    its flags byte is set, and the body."""
    head = read_exact(sock, 12)
    (length,) = struct.unpack("<I" if head[6] & 1 else ">I", head[8:12])
    return head + read_exact(sock, length)


def take_client_and_read_opening(back):
    """Takes the client (answer 0, then the transfer record, whose first four bytes count it whole,
    little-endian) and reads the hatcher's 8-byte opening and the hello frame after it (a 12-byte
    head whose first four bytes count the body, little-endian)."""
    back.sendall(b"\0")
    (total,) = struct.unpack("<I", read_exact(back, 4))
    read_exact(back, total - 4)
    head = read_exact(back, 8 + 12)
    (body,) = struct.unpack("<I", head[8:12])
    read_exact(back, body)


def main():
    tell = int(sys.argv[sys.argv.index("--tell") + 1])
    parms = dict(re.findall(r"(\w+)=(\S+)", sys.argv[sys.argv.index("-objectserverparms") + 1]))
    cid = int(parms["cid"])
    proof = bytes.fromhex(os.environ["ZEL_CBPROOF"])
    with socket.create_connection(("127.0.0.1", int(parms["spp"])), timeout=HOLD_SECONDS) as back:
        back.sendall(struct.pack("<BBBI", 0x81, 2, 0, cid) + proof)
        request = read_request(back)
        if "--welcome" in sys.argv and sys.argv[sys.argv.index("--welcome") + 1] == "never":
            take_client_and_read_opening(back)
        with socket.create_connection(("127.0.0.1", tell), timeout=HOLD_SECONDS) as witness:
            witness.sendall(b"%d %s\n" % (cid, request.hex().encode()))
            try:
                while back.recv(4096):
                    pass
            except ConnectionResetError:
                pass  # the hatcher gave up on the answer


if __name__ == "__main__":
    main()
