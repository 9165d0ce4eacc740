#!/usr/bin/env python3
"""Options an application keeps in the metadata server reach the command line of the server
launched for a client that names that application: srvhatch found by name in a metaserver
serving the sample configuration (made by hqrepo) with a WorkspaceServerConfigOptions property of
the software component "Order Entry". A client naming it (`hqconnect --application`) gets a
procsvc1 server whose command line carries the options after "-objectserverparms"; a client that
names no application, or one that keeps no options, gets none; each lookup says itself at DEBUG
with the texts users search the log for, and the metaserver received the property query."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bridge_wire as bw  # noqa: E402
import metaserver  # noqa: E402
import srvhatch_test as harness  # noqa: E402

PATIENCE = 60  # a bound against hangs, not a speed requirement
OPTIONS_OBJECTS = """
  <Property Id="PR.options" PropertyName="WorkspaceServerConfigOptions" DefaultValue="-trace 2 -memsize 64M">
    <AssociatedPropertySet><Ref Id="PS.orders"/></AssociatedPropertySet>
  </Property>
  <PropertySet Id="PS.orders"><OwningObject><Ref Id="SC.orders"/></OwningObject></PropertySet>
  <SoftwareComponent Id="SC.orders" Name="Order Entry"/>
  <SoftwareComponent Id="SC.reports" Name="Reports"/>
</Repository>"""
QUERY = ("<XMLSelect search=\"*[@PropertyName='WorkspaceServerConfigOptions'][AssociatedPropertySet/"
         "PropertySet/OwningObject/SoftwareComponent[@Name='{}']]\"/><Templates><Property "
         "DefaultValue=\"\"/></Templates>")
LOOKUP = "Application-specific option lookup "


class ApplicationOptionsTest(harness.HatcherCase):
    def setUp(self):
        super().setUp()
        ports = harness.free_ports(4)
        self.procsvc = ports[3]
        ldif = bw.sample_config(self, ports, "--kind procsvc")
        repository = os.path.join(self.dir.name, "sample.xml")
        made = subprocess.run([bw.program("hqrepo"), "import", ldif, "-n", "Sample", "-o", repository],
                              capture_output=True, text=True, timeout=PATIENCE)
        self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
        with open(repository, encoding="utf-8") as f:
            text = f.read()
        with open(repository, "w", encoding="utf-8") as f:
            f.write(text.replace("</Repository>", OPTIONS_OBJECTS.lstrip("\n"), 1))
        self.metaserver = metaserver.start(self, {"Sample": repository})
        operator = self.write(bw.OPERATOR_PASSWORD + "\n", "operator-password", 0o600)
        extra = ["--allow-root-launch"] if os.geteuid() == 0 else []
        self.hatcher = self.start(["--metadata", self.metaserver.address, "--metadata-repository",
                                   "Sample", "--name", "hatcher1"],
                                  "--operator-password-file", operator, "--log-level", "debug", *extra)
        self.assertTrue(self.hatcher.wait_ready(), self.logs())

    def logs(self):
        return f"\n--- srvhatch\n{self.hatcher.text()}\n--- metaserver\n{self.metaserver.text()}"

    def command_line(self, *args):
        """The command line of the procsvc1 server launched for a client with these options, read
        while the client is connected; the client is served to its end."""
        client, greeting = bw.open_client(self, ("--host", "localhost", "--port", str(self.procsvc), *args),
                                          self.logs)
        pid = bw.greeting_pid(greeting)
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            command = f.read().decode().split("\0")[:-1]
        rest, errors = client.communicate(b"hello\n", timeout=PATIENCE)
        self.assertEqual((client.returncode, rest), (0, b"hello\n"), (errors, self.logs()))
        return command

    def after_parameters(self, command):
        at = command.index("-objectserverparms")
        return command[at + 2:]

    def test_a_client_that_names_its_application_gets_its_options(self):
        named = self.command_line("--application", "Order Entry")
        self.assertEqual(self.after_parameters(named), ["-trace", "2", "-memsize", "64M"], named)
        self.assertIn(LOOKUP + "searching for application named Order Entry for client ",
                      self.hatcher.text())

        # Neither a client that names no application nor one whose application keeps none.
        for args, said in (((), "skipped because no application name is provided for client "),
                           (("--application", "Reports"),
                            "could not find any options for this application, continuing on "
                            "without application-specific options.")):
            command = self.command_line(*args)
            self.assertEqual(self.after_parameters(command), [], command)
            self.assertIn(LOOKUP + said, self.hatcher.text())
        for line in self.hatcher.text().splitlines():
            if LOOKUP in line:
                self.assertIn(" DEBUG ", line)

        queries = self.metaserver.queries("Sample")
        self.assertEqual([q for q in queries if "WorkspaceServerConfigOptions" in q],
                         [QUERY.format("Order Entry"), QUERY.format("Reports")])
        self.hatcher.process.terminate()
        self.assert_clean(self.hatcher, self.hatcher.finish())


if __name__ == "__main__":
    harness.main()
