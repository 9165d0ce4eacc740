#!/usr/bin/env python3
"""--listen-address: every port of the configuration listens at the addresses named and at no
other (127.0.0.2 is a loopback address of Linux too, so a port bound to 127.0.0.1 alone refuses
it); repeated, each port listens at each; a port that cannot be listened on there stops the start
with the port and the system's reason."""

import os
import signal
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import srvhatch_test as harness  # noqa: E402


def reachable(address, port):
    try:
        with socket.create_connection((address, port), timeout=5):
            return True
    except OSError:
        return False


class ListenAddressTest(harness.HatcherCase):
    def serve(self, *addresses):
        operator, uuid, bridge = harness.free_ports(3)
        extra = [arg for address in addresses for arg in ("--listen-address", address)]
        hatcher = self.start(self.write(harness.ldif("localhost", operator, uuid, [bridge])), *extra)
        self.assertTrue(hatcher.wait_ready(), hatcher.text())
        return hatcher, (operator, uuid, bridge)

    def test_ports_listen_at_the_addresses_named_only(self):
        cases = [
            ("one address", ["127.0.0.1"], {"127.0.0.1": True, "127.0.0.2": False}),
            ("two addresses", ["127.0.0.1", "127.0.0.3"],
             {"127.0.0.1": True, "127.0.0.2": False, "127.0.0.3": True}),
            ("none: every address", [], {"127.0.0.1": True, "127.0.0.2": True}),
        ]
        for name, addresses, expected in cases:
            with self.subTest(name):
                hatcher, ports = self.serve(*addresses)
                for port in ports:
                    for address, listens in expected.items():
                        self.assertEqual(reachable(address, port), listens,
                                         f"{address}:{port}\n{hatcher.text()}")
                hatcher.process.send_signal(signal.SIGTERM)
                self.assert_clean(hatcher, hatcher.finish())

    def test_an_address_of_no_interface_stops_the_start_naming_the_port_and_the_reason(self):
        operator, uuid = harness.free_ports(2)
        # 192.0.2.1 is a documentation address (TEST-NET-1): no interface of this host has it.
        hatcher = self.start(self.write(harness.ldif("localhost", operator, uuid, [])),
                             "--listen-address", "192.0.2.1")
        self.assertNotEqual(hatcher.finish(), 0, hatcher.text())
        last = hatcher.lines[-1]
        self.assertTrue(last.startswith("srvhatch: the Server Hatcher did not start"), hatcher.text())
        self.assertIn(f"Port {operator} cannot be listened on", last)
        self.assertIn("EADDRNOTAVAIL", last)
        self.assertIn("--listen-address", last)

    def test_a_listen_address_that_is_no_address_is_a_usage_error(self):
        for value in ("localhost", "127.0.0.1,127.0.0.2", "300.1.1.1"):
            with self.subTest(value):
                hatcher = self.start(self.write(harness.ldif("localhost", 1, 2, [])),
                                     "--listen-address", value)
                self.assertEqual(hatcher.finish(), 2, hatcher.text())
                self.assertIn("--listen-address takes a numeric IPv4 or IPv6 address", hatcher.text())


if __name__ == "__main__":
    harness.main()
