#!/usr/bin/env python3
"""Service names end to end: srvhatch on a file that names its operator port, its UUID port and a
server's port by service (zelOperatorService, zelUUIDService, zelService) listens on the ports
the system's services database gives those names, and a name the database does not hold stops
the start saying which. The names are standard ones of /etc/services whose ports are free at run
time."""

import os
import signal
import socket
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import srvhatch_test as harness  # noqa: E402

PASSWORD = "e2e-operator"


def bindable(port):
    """Nobody listens on the port, on loopback or on every address."""
    for address in ("127.0.0.1", "0.0.0.0"):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            try:
                s.bind((address, port))
            except OSError:
                return False
    return True


def free_services(count, path="/etc/services"):
    """Names of TCP services whose ports an unprivileged process may listen on and that are free
    now, each resolving (as srvhatch resolves them) to a port of its own."""
    chosen, ports = [], set()
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            fields = line.split("#", 1)[0].split()
            if len(fields) < 2 or not fields[1].endswith("/tcp"):
                continue
            name = fields[0]
            try:
                port = socket.getservbyname(name, "tcp")
            except OSError:
                continue
            if port < 1024 or port in ports or not bindable(port):
                continue
            chosen.append((name, port))
            ports.add(port)
            if len(chosen) == count:
                return chosen
    raise unittest.SkipTest(f"fewer than {count} free service ports in {path}")


def ldif(operator_service, uuid_service, server_service):
    return (
        "dn: zelHatcherCn=e2e,ou=hatchers,dc=example,dc=org\n"
        "objectClass: zelHatcher\n"
        "zelHatcherCn: e2e\n"
        "zelMachineDNSName: localhost\n"
        "zelLogicalName: WS\n"
        f"zelOperatorService: {operator_service}\n"
        f"zelOperatorPassword: {PASSWORD}\n"
        f"zelUUIDService: {uuid_service}\n"
        "\n"
        "dn: zelServerCn=named,ou=servers,dc=example,dc=org\n"
        "objectClass: zelServer\n"
        "zelServerCn: named\n"
        "zelMachineDNSName: localhost\n"
        "zelLogicalName: WS\n"
        "zelProtocol: Bridge\n"
        f"zelService: {server_service}\n"
        "zelCommand: /bin/true\n")


class ServiceNamesTest(harness.HatcherCase):
    def test_listens_on_the_ports_the_service_names_give(self):
        (operator, operator_port), (uuid, uuid_port), (server, server_port) = free_services(3)
        hatcher = self.start(self.write(ldif(operator, uuid, server)))
        self.assertTrue(hatcher.wait_ready(), hatcher.text())
        for port in (operator_port, uuid_port, server_port):
            self.assertTrue(harness.accepting(port), f"port {port}\n{hatcher.text()}")
        self.assertEqual(harness.operator_login(operator_port, PASSWORD),
                         b"Operator conversation established\r\n\r\n")
        with socket.create_connection(("127.0.0.1", uuid_port), timeout=5) as s:
            s.sendall(b"\x07" + struct.pack("<HI", 1, 2))
            reply = b""
            while len(reply) < 32:
                chunk = s.recv(64)
                if not chunk:
                    break
                reply += chunk
        self.assertEqual(len(reply), 32)
        hatcher.process.send_signal(signal.SIGTERM)
        self.assert_clean(hatcher, hatcher.finish())

    def test_a_name_the_database_does_not_hold_stops_the_start_naming_it(self):
        (operator, _), (server, _) = free_services(2)
        missing = "no-such-service-e2e"
        hatcher = self.start(self.write(ldif(operator, missing, server)))
        code = hatcher.finish()
        self.assertNotEqual(code, 0, hatcher.text())
        last = hatcher.text().strip().splitlines()[-1]
        self.assertIn(missing, last)
        self.assertIn("zelUUIDService", last)
        self.assertNotIn("LeakSanitizer", hatcher.text())


if __name__ == "__main__":
    harness.main()
