"""Bridge clients for end-to-end tests: requests and answers written and read by hand
(docs/protocols.md, "Bridge request fields" and "Bridge answers"), the sample configuration
(examples/hatcher.ldif) on ports chosen at run time, and the hqconnect and hqserver programs
built beside srvhatch."""

import os
import pwd
import re
import socket
import struct
import subprocess

import srvhatch_test as harness
from waiting import wait_for

MAGIC = b"\xb7HQB"
REFUSAL, REDIRECT, ADDRESS, HOST_PORT = 0x15, 0x07, 0x04, 0x06

# Statuses the tests expect (platform/include/hq/status/*.inc).
NO_SUCH_SERVER = 0x80BFC32D
NO_SUCH_SERVER_NAMED = 0x80BFC32C
PORT_IN_USE = 0x80BFC303
NOT_ACCEPTING_WORK = 0x80BFC304
SERVER_TOO_OLD = 0x803FF14A
SERVER_OLDER = 0x803FF14B
NOT_ALLOWED = 0x803FE05D
USER_REFUSED = 0x80BFC33C
LOGIN_REFUSED = 0x803FCFD0
CLEAR_CREDENTIAL = 0x803FCFF5
VERSION_MISMATCH = 0x803FF118
CLIENT_REFUSED = 0x803FF119

SOURCE = os.environ.get("HQ_SOURCE_DIR",
                        os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
OPERATOR_PASSWORD = "e2e-bridge-operator"


def program(name):
    """A program built beside srvhatch."""
    return os.path.join(os.path.dirname(harness.SRVHATCH), name)


def fields_bytes(fields, big_endian=False):
    order = ">" if big_endian else "<"
    out = b""
    for tag, value in sorted(fields.items()):
        data = value if isinstance(value, bytes) else value.encode(
            "utf-16-be" if big_endian else "utf-16-le")
        out += struct.pack(order + "BH", tag, len(data)) + data
    return out


def request(version=(2, 0), server=None, login=None, secret=None, no_redirect=False,
            host_form=False):
    """A Bridge request of either version, little-endian, with the fields given."""
    fields = {tag: value for tag, value in ((1, server), (4, login), (5, secret)) if value}
    major, minor = version
    tail = fields_bytes(fields)
    if major < 2:
        packet = bytearray(MAGIC + bytes([major, minor]) + bytes(27))
        packet[29] = 9 if no_redirect else 0
        packet[31] = 1 if host_form else 0
        if tail:
            packet[32] = 1
            packet += bytes([len(tail)]) + tail
        return bytes(packet)
    body = b""
    if tail or no_redirect:
        body = bytes([0, 0x20 if no_redirect else 0, 0, 0]) + tail
    return MAGIC + bytes([major, minor, 1, 0]) + struct.pack("<I", len(body)) + body


def read_exact(sock, count):
    out = b""
    while len(out) < count:
        chunk = sock.recv(count - len(out))
        if not chunk:
            raise EOFError(f"the peer closed after {len(out)} of {count} bytes")
        out += chunk
    return out


def read_text(sock):
    (units,) = struct.unpack(">H", read_exact(sock, 2))
    return read_exact(sock, 2 * units).decode("utf-16-be")


def read_refusal(sock):
    """(status, [(message id, severity, text)]) of a refusal; its kind byte is read already."""
    status, count = struct.unpack(">IB", read_exact(sock, 5))
    messages = []
    for _ in range(count):
        message, severity = struct.unpack(">IB", read_exact(sock, 5))
        messages.append((message, severity, read_text(sock)))
    return status, messages


def refusal_bytes(status, messages):
    out = struct.pack(">BIB", REFUSAL, status, len(messages))
    for message, severity, text in messages:
        encoded = text.encode("utf-16-be")
        out += struct.pack(">IBH", message, severity, len(encoded) // 2) + encoded
    return out


def closed(sock, seconds=10):
    """Whether the peer ends the connection (with nothing more) within the time."""
    sock.settimeout(seconds)
    try:
        return sock.recv(1) == b""
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def launch_user():
    """Whom servers with a fixed login run as: nobody for a root srvhatch, else its own user
    (the only one it may launch as)."""
    return "nobody" if os.geteuid() == 0 else pwd.getpwuid(os.geteuid()).pw_name


def sample_config(case, ports, command_extra="", workspace_login=False, procsvc_command=None):
    """examples/hatcher.ldif with the ports given (operator, uuid, workspace1, procsvc1), the
    hqserver built beside srvhatch with extra options, and launch_user() as the sample login's
    user. workspace1 launches under its client's identity, so only a client that logged in
    reaches it; with workspace_login it runs as the sample login, like procsvc1. procsvc1 runs
    procsvc_command instead of hqserver when given."""
    with open(os.path.join(SOURCE, "examples", "hatcher.ldif"), encoding="utf-8") as f:
        text = f.read()
    for sample, port in zip((18571, 18572, 18591, 18601), ports):
        text = text.replace(f": {sample}\n", f": {port}\n")
    if procsvc_command:
        text = text.replace("zelCommand: build/release/bin/hqserver\n  --kind procsvc\n",
                            f"zelCommand: {procsvc_command}\n")
    hqserver = program("hqserver")
    text = text.replace("build/release/bin/hqserver --kind workspace",
                        f"{hqserver} --kind workspace {command_extra}".rstrip())
    text = text.replace("build/release/bin/hqserver\n", f"{hqserver} {command_extra}\n")
    text = text.replace("zelLoginName: hqsvc", f"zelLoginName: {launch_user()}")
    if workspace_login:
        text = text.replace("zelRequiredEncryptionLevel: Credentials\n",
                            "zelRequiredEncryptionLevel: Credentials\n"
                            "zelMultiUserObject: zelLoginCn=svc,ou=logins,dc=example,dc=org\n")
    return case.write(text, "hatcher.ldif")


def start_sample(case, command_extra="", extra=(), env=None, workspace_login=False,
                 procsvc_command=None):
    """srvhatch on the sample configuration; case.ports holds (operator, uuid, workspace1,
    procsvc1)."""
    case.ports = harness.free_ports(4)
    path = sample_config(case, case.ports, command_extra, workspace_login, procsvc_command)
    env = dict(os.environ if env is None else env, SRVHATCH_OPERATOR_PASSWORD=OPERATOR_PASSWORD)
    hatcher = case.start(path, *extra, env=env)
    case.assertTrue(hatcher.wait_ready(), hatcher.text())
    return hatcher


def hqconnect(*args, stdin=b"", timeout=60):
    return subprocess.run([program("hqconnect"), *args], input=stdin, capture_output=True,
                          timeout=timeout)


GREETING = re.compile(rb"hqserver (\S+) (\d+)\n")


def open_client(case, args, detail):
    """hqconnect with `args` whose input stays open, once its server greeted: (process, the
    greeting line). A client that gets no greeting fails the test with what it said and
    detail()."""
    client = subprocess.Popen([program("hqconnect"), *args], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    case.addCleanup(client.kill)
    greeting = client.stdout.readline()
    pid = greeting_pid(greeting)
    if pid is None:
        client.kill()
        case.fail((greeting, client.communicate(), detail()))
    return client, greeting


def greeting_pid(output):
    """The pid of the hqserver whose greeting begins the output, or None."""
    found = GREETING.match(output)
    return int(found.group(2)) if found else None


def children(pid):
    """(pid, state) of the processes whose parent is pid, from /proc."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8", errors="replace") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        if int(fields[1]) == pid:
            found.append((int(entry), fields[0]))
    return found


def hqserver_children(pid, kind=None):
    """Pids of the hqserver processes whose parent is pid (a hatcher), those started with --kind
    KIND alone when kind is given."""
    found = []
    for child, _ in children(pid):
        try:
            with open(f"/proc/{child}/cmdline", "rb") as f:
                args = f.read().split(b"\0")
        except OSError:
            continue
        if os.path.basename(args[0]) != b"hqserver":
            continue
        if kind is None or (b"--kind" in args and args[args.index(b"--kind") + 1] == kind.encode()):
            found.append(child)
    return found


def launched_servers(hatcher):
    """The pids of srvhatch's children (launched servers) once there is one."""
    return wait_for(lambda: [pid for pid, _ in children(hatcher.process.pid)],
                    "a server launched by srvhatch", detail=hatcher.text)


def wait_ended(pid):
    """Waits until process pid is gone, reaped by its parent."""
    wait_for(lambda: not os.path.exists(f"/proc/{pid}"), f"process {pid} to end")


def command_parms(pid):
    """The server parameters srvhatch put on a launched server's command line (name: value),
    once the child has run its program (until then it shows srvhatch's own command line)."""

    def argv():
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().split(b"\0")
    args = wait_for(argv, f"server {pid} to run its program with -objectserverparms",
                    until=lambda args: b"-objectserverparms" in args)
    text = args[args.index(b"-objectserverparms") + 1].decode()
    return dict(re.findall(r"(\w+)=('[^']*'|\S+)", text))


def uid_of(pid):
    with open(f"/proc/{pid}/status", encoding="utf-8") as f:
        for line in f:
            if line.startswith("Uid:"):
                return int(line.split()[1])
    return None


def user_id(name):
    return pwd.getpwnam(name).pw_uid
