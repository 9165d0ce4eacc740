"""hqcluster: runs an example of examples/clusters on this machine (a metaserver serving the
example's repository and one srvhatch per hatcher, each a different machine on a loopback address
of its own) and looks at it as a client would. See docs/clusters.md."""

import argparse
import os
import pwd
import re
import signal
import subprocess
import sys

import cluster_admin
import cluster_broker
import cluster_example
import cluster_grid
import cluster_ldif
import cluster_ports
import cluster_processes
import cluster_state
import hatcher_items
import peer_security

SOCKET_PATH_MAX = 107  # sun_path holds 108 bytes with its terminating NUL
METASERVER_READY = "metaserver: serving"
SRVHATCH_READY = "srvhatch: serving"


def program_folder(args):
    """Where srvhatch, metaserver and hqcall are: --build DIR's bin/, else beside hqcluster."""
    if args.build:
        return os.path.join(os.path.abspath(args.build), "bin")
    return os.path.dirname(os.path.abspath(sys.argv[0]))


def built(name, otherwise):
    """A value the build wrote into the packed program, else otherwise (run from the sources)."""
    try:
        import build_paths  # written by the build into the installed program
        return getattr(build_paths, name)
    except ImportError:
        return otherwise


def source_root():
    """The source tree hqcluster was built from ($HQ_SOURCE_DIR first)."""
    return os.environ.get("HQ_SOURCE_DIR") or built(
        "SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))


def examples_root():
    """examples/clusters of the source tree hqcluster was built from."""
    return os.path.join(source_root(), "examples", "clusters")


def private_file(path, text):
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(descriptor, "w", encoding="utf-8") as f:
        f.write(text)
    return path


def socket_path(folder, name):
    path = os.path.join(folder, name)
    if len(path.encode()) > SOCKET_PATH_MAX:
        raise SystemExit(f"hqcluster: {path} is too long for a local socket; use a shorter --dir")
    return path


def prepare(args, folder):
    """The run's repository, hosts file and access files: (example, repository, machines)."""
    example = cluster_example.find(args.example, examples_root())
    defined = len(example.hatchers) if args.defined is None else args.defined
    if not 1 <= args.hatchers <= defined <= len(example.hatchers):
        raise SystemExit(f"hqcluster: the example {example.name} has "
                         f"{len(example.hatchers)} hatcher(s); --hatchers {args.hatchers}"
                         + ("" if args.defined is None else f" --defined {args.defined}"))
    if args.hatchers > 1 and not example.peer_login:
        # Without a peer login the hatchers cannot call each other: each would stay the parent of
        # its own star for good.
        raise SystemExit(f"hqcluster: the example {example.name} sets up no peer login, so its "
                         "hatchers cannot reach each other as peers; it runs one hatcher "
                         "(--hatchers 1). The peers example runs several.")
    repository = cluster_example.Repository(example.source)
    clusters = args.clusters.split(",") if args.clusters else example.cluster_ids()
    repository.leave_out(example.hatchers[defined:])
    repository.keep(example.hatchers[:defined], clusters)
    for name, values in example.properties.items():
        for prop, value in values.items():
            repository.set_property(name, prop, value, required=False)
    for server, login in example.logins.items():
        repository.run_as(server, login)
    for name, prop, value in args.set or []:
        repository.set_property(name, prop, value)
    security = None
    if example.peer_login:
        security = peer_security.PeerSecurity(folder, example.peer_login)
        repository.set_password(example.peer_login, security.password)
    repository.resolve_programs(program_folder(args))
    numbers = repository.port_numbers()
    repository.renumber(dict(zip(numbers, cluster_ports.free_ports(len(numbers)))))
    repository.write(os.path.join(folder, "repository.xml"))
    # Every hatcher of the example is a machine of its own, started or not, so that a cluster's
    # peers on hatchers not started are other machines too.
    machines = [repository.machine_of(repository.hatcher(n)) for n in example.hatchers[:defined]]
    with open(os.path.join(folder, "hosts"), "w", encoding="utf-8") as f:
        for index, machine in enumerate(machines):
            f.write(f"127.0.0.{2 + index}\t{machine}\n")
    user = pwd.getpwuid(os.geteuid()).pw_name
    private_file(os.path.join(folder, "metaserver-access"),
                 f"grant read-metadata {user} KvtREP:{example.repository_name}\n")
    # The user who runs the example administers the hatchers and each of the run's clusters. So
    # does the peer login: a child acts for an administrator with it where the metadata holds no
    # login of the administrator's own (it asks its parent for the members, and the parent reaches
    # the members other hatchers launched), and no grant on the clusters goes with it.
    admins = [user] + ([security.account] if security else [])
    private_file(os.path.join(folder, "rux-access"), "".join(f"admin {a}\n" for a in admins) + "".join(
        f"grant administer {user} KvtOBJ:LogicalServer/{c}\n" for c in clusters))
    private_file(os.path.join(folder, "operator-password"), os.urandom(16).hex() + "\n")
    return example, repository, machines, security


def not_started(name, log):
    """The failure of a start, with the end of the process's log."""
    with open(log, encoding="utf-8", errors="replace") as f:
        tail = "".join(f.readlines()[-10:])
    return SystemExit(f"hqcluster: {name} did not start; the end of {log}:\n{tail}")


def start_metaserver(args, folder, example, state):
    log = os.path.join(folder, "metaserver.log")
    socket = socket_path(folder, "metaserver.sock")
    command = [os.path.join(program_folder(args), "metaserver"),
               "--repository", f"{example.repository_name}={os.path.join(folder, 'repository.xml')}",
               "--socket", socket, "--access-file", os.path.join(folder, "metaserver-access"),
               # The queries it received are read back from its TRACE lines.
               "--log-level", "trace"]
    pid = cluster_processes.start(command, log, dict(os.environ))
    state["metaserver"] = {"pid": pid, "socket": socket, "log": log}
    cluster_state.write(folder, state)
    if not cluster_processes.wait_line(log, METASERVER_READY):
        raise not_started("the metaserver", log)


def start_hatcher(args, folder, example, repository, machines, security, index, state):
    name = example.hatchers[index]
    log = os.path.join(folder, f"hatcher-{index}.log")
    socket = socket_path(folder, f"hatcher-{index}.sock")
    address = f"127.0.0.{2 + index}"
    env = dict(os.environ)
    env["HQ_RUX_ACCESS"] = os.path.join(folder, "rux-access")
    env["HQ_HOSTS_FILE"] = os.path.join(folder, "hosts")
    command = [os.path.join(program_folder(args), "srvhatch"),
               "--metadata", "unix:" + state["metaserver"]["socket"],
               "--metadata-repository", example.repository_name, "--name", name,
               "--host-name", machines[index], "--rux-socket", socket,
               "--operator-password-file", os.path.join(folder, "operator-password"),
               "--log-level", args.log_level]
    if os.geteuid() == 0:
        # The example's servers run as the user who runs the example, root included.
        command.append("--allow-root-launch")
    if security:
        command += security.srvhatch_arguments(index, machines[index], address,
                                               state.get("grid", {}).get("nodes", ()))
        env["HQ_OWN_LOGIN_FILE"] = security.own_login(index)
    grid_arguments, grid_env = cluster_grid.hatcher_arguments(state)
    command += grid_arguments
    env.update(grid_env)
    pid = cluster_processes.start(command, log, env)
    hatcher = repository.hatcher(name)
    state["hatchers"].append({
        "name": name, "pid": pid, "address": address, "socket": socket, "log": log,
        "machine": machines[index], "peerName": repository.peer_name(hatcher),
        "ports": repository.ports_of(hatcher), "command": command, "env": env})
    cluster_state.write(folder, state)
    if not cluster_processes.wait_line(log, SRVHATCH_READY):
        raise not_started(name, log)


def start_ldif_hatcher(args, folder, example, state):
    """The one hatcher of an LDIF example, on the run's filled-in configuration."""
    user = pwd.getpwuid(os.geteuid()).pw_name
    private_file(os.path.join(folder, "rux-access"), f"admin {user}\n")
    private_file(os.path.join(folder, "operator-password"), os.urandom(16).hex() + "\n")
    settings = state["broker"]["settings"] if "broker" in state else ""
    stomp_url = state.get("broker", {}).get("stompUrl")
    ldif = cluster_ldif.write(example, folder, program_folder(args), settings, stomp_url)
    log = os.path.join(folder, "hatcher-0.log")
    socket = socket_path(folder, "hatcher-0.sock")
    env = dict(os.environ, HQ_RUX_ACCESS=os.path.join(folder, "rux-access"))
    if settings:
        env["HQ_MQ_SETTINGS"] = settings  # the hatcher's queue poller reads the run's broker
    command = [os.path.join(program_folder(args), "srvhatch"), "--ldif", ldif,
               "--rux-socket", socket,
               "--operator-password-file", os.path.join(folder, "operator-password"),
               "--log-level", args.log_level]
    if os.geteuid() == 0:
        command.append("--allow-root-launch")
    pid = cluster_processes.start(command, log, env)
    state["hatchers"].append({"name": example.hatchers[0], "pid": pid, "address": "127.0.0.1",
                              "socket": socket, "log": log, "machine": "localhost",
                              "peerName": "", "ports": {}, "command": command, "env": env})
    cluster_state.write(folder, state)
    if not cluster_processes.wait_line(log, SRVHATCH_READY):
        raise not_started(example.hatchers[0], log)


def up_ldif(args, folder, example):
    """An LDIF example: its broker when it asks for one, then its one hatcher."""
    if args.hatchers != 1 or args.defined is not None or args.clusters or args.set:
        raise SystemExit(f"hqcluster: the example {example.name} runs one hatcher on its LDIF "
                         "file; --hatchers, --defined, --clusters and --set do not apply")
    state = {"example": example.name, "ldif": os.path.join(folder, "hatcher.ldif"),
             "hatchers": [], "queues": example.queues, "clusters": example.clusters}
    cluster_state.write(folder, state)
    try:
        if example.broker in ("rabbitmq", "rabbitmq-stomp"):
            cluster_broker.start(source_root(), folder, state, example.broker == "rabbitmq-stomp")
            cluster_state.write(folder, state)
        elif example.broker:
            raise SystemExit(f"hqcluster: the example {example.name} asks for an unknown "
                             f"broker {example.broker!r}")
        start_ldif_hatcher(args, folder, example, state)
    except (SystemExit, RuntimeError, OSError, cluster_example.ExampleError) as error:
        stop_all(state)
        print(error if isinstance(error, SystemExit) else f"hqcluster: {error}", file=sys.stderr)
        return 1
    for hatcher in state["hatchers"]:
        print(f"{hatcher['name']}\t{hatcher['pid']}\t{hatcher['address']}\t{hatcher['socket']}")
    return 0


def up(args):
    folder = os.path.abspath(args.dir)
    os.makedirs(folder, mode=0o700, exist_ok=True)
    if os.path.exists(cluster_state.path(folder)) and running(cluster_state.read(folder)):
        raise SystemExit(f"hqcluster: {folder} already runs a cluster; `down` it first")
    example = cluster_example.find(args.example, examples_root())
    if example.ldif:
        return up_ldif(args, folder, example)
    try:
        example, repository, machines, security = prepare(args, folder)
    except peer_security.PeerSecurityError as error:
        print(f"hqcluster: {error}", file=sys.stderr)
        return 1
    state = {"example": example.name, "repository": os.path.join(folder, "repository.xml"),
             "hatchers": [], "metaserver": {}}
    if security:
        state["peers"] = {"login": security.account, "passwordFile": security.password_file,
                          "ca": security.ca}
    cluster_state.write(folder, state)
    try:
        if example.grid == "slurm":
            cluster_grid.start(source_root(), folder, example, state)
            cluster_state.write(folder, state)
        elif example.grid:
            raise SystemExit(f"hqcluster: the example {example.name} asks for an unknown "
                             f"grid {example.grid!r}")
        start_metaserver(args, folder, example, state)
        for index in range(args.hatchers):
            start_hatcher(args, folder, example, repository, machines, security, index, state)
    except (SystemExit, RuntimeError, OSError, peer_security.PeerSecurityError) as error:
        stop_all(state)
        print(error if isinstance(error, SystemExit) else f"hqcluster: {error}", file=sys.stderr)
        return 1
    for hatcher in state["hatchers"]:
        print(f"{hatcher['name']}\t{hatcher['pid']}\t{hatcher['address']}\t{hatcher['socket']}")
    return 0


def logs_of(state):
    """(name, pid, log) of each process, hatchers last started first, the metaserver last."""
    found = [(h["name"], h["pid"], h["log"]) for h in reversed(state.get("hatchers", []))]
    metaserver = state.get("metaserver") or {}
    if "pid" in metaserver:
        found.append(("metaserver", metaserver["pid"], metaserver["log"]))
    # The broker goes last: a hatcher's stop puts its queue servers' stop messages on it.
    broker = state.get("broker") or {}
    if "pid" in broker:
        found.append(("broker", broker["pid"], broker["log"]))
    return found


def running(state):
    return cluster_grid.running(state) or any(cluster_processes.exit_status(log) is None
                                              for _, _, log in logs_of(state))


def stop_all(state):
    """Stops every process of the run: (name, exit status) each. The grid goes after the
    hatchers, since their servers run as its jobs."""
    stopped = [(name, cluster_processes.stop(pid, log)) for name, pid, log in logs_of(state)]
    if state.get("grid"):
        stopped.append(("grid", cluster_grid.stop(source_root(), state)))
    return stopped


def down(args):
    folder = os.path.abspath(args.dir)
    try:
        state = cluster_state.read(folder)
    except FileNotFoundError:
        print(f"hqcluster: nothing runs in {folder}", file=sys.stderr)
        return 1
    clean = True
    for name, status in stop_all(state):
        print(f"{name}\t{'killed' if status is None else status}")
        clean = clean and status == 0
    return 0 if clean else 1


def hqcall_program(args):
    return os.path.join(program_folder(args), "hqcall")


def items(args):
    hatcher = cluster_state.hatcher(cluster_state.read(os.path.abspath(args.dir)), args.hatcher)
    program = hqcall_program(args)
    try:
        names = [args.category] if args.category else hatcher_items.categories(program,
                                                                                hatcher["socket"])
        for category in names:
            for name, value in hatcher_items.items(program, hatcher["socket"], category):
                print(f"{name}\t{value}")
    except hatcher_items.CallError as error:
        print(f"hqcluster: {error}", file=sys.stderr)
        return 1
    return 0


def hqqueue_program(args):
    return os.path.join(program_folder(args), "hqqueue")


def queue_put(args):
    """Puts --count work messages on one of the run's queues."""
    state = cluster_state.read(os.path.abspath(args.dir))
    try:
        cluster_broker.put(hqqueue_program(args), state, args.queue, args.count)
    except (cluster_broker.QueueError, subprocess.TimeoutExpired) as error:
        print(f"hqcluster: {error}", file=sys.stderr)
        return 1
    return 0


def queue_depth(args):
    """Prints how many messages wait on one of the run's queues."""
    state = cluster_state.read(os.path.abspath(args.dir))
    try:
        print(cluster_broker.depth(hqqueue_program(args), state, args.queue))
    except (cluster_broker.QueueError, subprocess.TimeoutExpired, ValueError) as error:
        print(f"hqcluster: {error}", file=sys.stderr)
        return 1
    return 0


def broker(args):
    """Stops or starts the run's broker on its folder (its data and queues kept)."""
    state = cluster_state.read(os.path.abspath(args.dir))
    try:
        cluster_broker.control(source_root(), state, args.action)
    except (cluster_broker.QueueError, subprocess.TimeoutExpired, OSError, KeyError) as error:
        print(f"hqcluster: {error}", file=sys.stderr)
        return 1
    return 0


def clusters(args):
    state = cluster_state.read(os.path.abspath(args.dir))
    if "repository" not in state:
        for cluster in state.get("clusters", []):
            print(f"{cluster['id']}\t{cluster.get('note', '')}")
        return 0
    for cluster_id, name, algorithm in cluster_example.Repository(state["repository"]).clusters():
        print(f"{cluster_id}\t{name}\t{algorithm}")
    return 0


def ports(args):
    """Each port of the run's hatchers with the hatcher or server whose connection it is."""
    state = cluster_state.read(os.path.abspath(args.dir))
    owners = cluster_example.Repository(state["repository"]).connection_owners() if "repository" in state else {}
    for index, hatcher in enumerate(state["hatchers"]):
        for connection_id, port in sorted(hatcher["ports"].items(), key=lambda item: item[1]):
            owner, protocol = owners.get(connection_id, ("", ""))
            print(f"{index}\t{port}\t{owner}\t{protocol}\t{connection_id}")
    return 0


def call(args):
    hatcher = cluster_state.hatcher(cluster_state.read(os.path.abspath(args.dir)), args.hatcher)
    arguments = args.arguments[1:] if args.arguments[:1] == ["--"] else args.arguments
    os.execv(hqcall_program(args), [hqcall_program(args), "--socket", hatcher["socket"],
                                    *arguments])


STATUS = re.compile(r"status (0x[0-9a-fA-F]{8})")


def redirect(args):
    """Where the hatcher sends a client of the cluster: GetRedirectInstance (ByResource with
    --resource) naming every instance of the cluster as available."""
    state = cluster_state.read(os.path.abspath(args.dir))
    hatcher = cluster_state.hatcher(state, args.hatcher)
    method = cluster_example.Repository(state["repository"]).redirect_arguments(args.cluster,
                                                                              args.resource)
    answer = subprocess.run([hqcall_program(args), "--socket", hatcher["socket"], *method],
                            capture_output=True, text=True, errors="replace", timeout=600)
    if answer.returncode == 0:
        outputs = dict(line.split("=", 1) for line in answer.stdout.splitlines() if "=" in line)
        try:
            print(f"{outputs['serverID']} {outputs['hostname']} {outputs['port']}")
            return 0
        except KeyError:
            print(f"hqcluster: unexpected answer {answer.stdout!r}", file=sys.stderr)
            return 2
    refused = STATUS.search(answer.stderr)
    if answer.returncode != 1 or not refused:
        print(f"hqcluster: hqcall: {answer.stderr.strip()}", file=sys.stderr)
        return 2
    print(f"status 0x{int(refused.group(1), 16):08x}")
    return 1


SIGNALS = {"kill": signal.SIGKILL, "stop": signal.SIGSTOP, "cont": signal.SIGCONT}


def signal_hatcher(args):
    """kill, stop, cont: SIGKILL, SIGSTOP or SIGCONT to one hatcher (a killed one stays in the
    state file, ended; `down` passes over it)."""
    hatcher = cluster_state.hatcher(cluster_state.read(os.path.abspath(args.dir)), args.hatcher)
    if cluster_processes.exit_status(hatcher["log"]) is not None:
        print(f"hqcluster: {hatcher['name']} has ended", file=sys.stderr)
        return 1
    os.kill(hatcher["pid"], SIGNALS[args.command])
    # A kill is done once the hatcher has ended, not when the signal is sent.
    if args.command == "kill" and cluster_processes.wait_ended(hatcher["log"]) is None:
        print(f"hqcluster: {hatcher['name']} did not end within "
              f"{cluster_processes.STOP_SECONDS} s of SIGKILL", file=sys.stderr)
        return 1
    return 0


def restart(args):
    """Starts an ended hatcher again with the command and environment it was started with; its
    earlier log is kept beside the new one (LOG.1, LOG.2, ...)."""
    folder = os.path.abspath(args.dir)
    state = cluster_state.read(folder)
    hatcher = cluster_state.hatcher(state, args.hatcher)
    if cluster_processes.exit_status(hatcher["log"]) is None:
        print(f"hqcluster: {hatcher['name']} runs; only an ended hatcher is started again",
              file=sys.stderr)
        return 1
    if "command" not in hatcher:
        print(f"hqcluster: the state of {folder} keeps no command for {hatcher['name']}",
              file=sys.stderr)
        return 1
    cluster_processes.keep_log(hatcher["log"])
    hatcher["pid"] = cluster_processes.start(hatcher["command"], hatcher["log"], hatcher["env"])
    cluster_state.write(folder, state)
    if not cluster_processes.wait_line(hatcher["log"], SRVHATCH_READY):
        print(not_started(hatcher["name"], hatcher["log"]), file=sys.stderr)
        return 1
    print(f"{hatcher['name']}\t{hatcher['pid']}\t{hatcher['address']}\t{hatcher['socket']}")
    return 0


def peer_of(parent, names):
    """The peer name (id "_@" machine) of a parent as a hatcher names it: a child's
    LoadBalancingParent item holds the parent's "definition name@machine:port", a parent names
    itself by its peer name."""
    if "_@" in parent:
        return parent
    machine = parent.rpartition("@")[2].rpartition(":")[0].lower()
    return next((name for name in names if name.rpartition("_@")[2].lower() == machine), parent)


def peers(args):
    """Hatcher I's view of a cluster's star: its parent first, marked "*", then the cluster's
    other peers, as the run's repository names them (id "_@" machine)."""
    state = cluster_state.read(os.path.abspath(args.dir))
    hatcher = cluster_state.hatcher(state, args.hatcher)
    repository = cluster_example.Repository(state["repository"])
    name = repository.cluster_name(args.cluster)
    answer = subprocess.run([os.path.join(program_folder(args), "hqlbpeer"), "--socket",
                             hatcher["socket"], "peers", name], capture_output=True, text=True,
                            errors="replace", timeout=120)
    if answer.returncode != 0:
        print(f"hqcluster: hqlbpeer: {answer.stderr.strip()}", file=sys.stderr)
        return 2
    view = dict(line.split(" ", 1) for line in answer.stdout.splitlines() if " " in line)
    parent = peer_of(view.get("parent", ""), repository.peer_names(args.cluster))
    print(f"*\t{parent}")
    for peer in repository.peer_names(args.cluster):
        if peer != parent:
            print(f"-\t{peer}")
    if "active-peers" in view:
        print(f"active-peers\t{view['active-peers']}")
    return 0


def admin(args):
    """One cluster's administration through hatcher I (cluster_admin)."""
    state = cluster_state.read(os.path.abspath(args.dir))
    hatcher = cluster_state.hatcher(state, args.hatcher)
    try:
        options = cluster_admin.endpoint(state, hatcher, args.user, args.password_file)
        code, lines, errors = cluster_admin.run(hqcall_program(args), options, args.action,
                                                args.arguments, args.cluster)
    except cluster_admin.AdminError as error:
        print(f"hqcluster: {error}", file=sys.stderr)
        return 2
    for line in lines:
        print(line)
    if errors:
        print(errors, file=sys.stderr)
    return code


class Parser(argparse.ArgumentParser):
    """The command-line conventions of the project's programs: a command line that cannot be
    used is said in one line and a hint to --help, with status 2, not with the usage."""

    def error(self, message):
        self.exit(2, f"{self.prog}: {message}\nTry '{self.prog} --help' for more information.\n")


def parser():
    top = Parser(prog="hqcluster", description=__doc__)
    top.add_argument("--version", action="version",
                     version=f"hqcluster (Server Hatcher) {built('VERSION', 'unknown')}")
    top.add_argument("--build", help="the build tree whose bin/ holds srvhatch, metaserver and "
                                     "hqcall (default: the folder of hqcluster)")
    commands = top.add_subparsers(dest="command")
    start = commands.add_parser("up", help="start an example")
    start.add_argument("--example", required=True, help="a name of examples/clusters, or a path")
    start.add_argument("--hatchers", type=int, default=1, help="how many hatchers (default 1)")
    start.add_argument("--defined", type=int,
                       help="keep only the example's first K hatchers, and their servers, in the "
                            "run's repository (default all)")
    start.add_argument("--clusters", help="comma-separated logical server ids instead of the "
                                          "example's")
    start.add_argument("--log-level", default="info", help="srvhatch's (default info)")
    start.add_argument("--set", nargs=3, action="append", metavar=("NAME", "PROPERTY", "VALUE"),
                       help="set a property of the repository's objects named NAME (a server, "
                            "a balancing transformation) over the example's; repeatable")
    commands.add_parser("down", help="stop what up started")
    listing = commands.add_parser("items", help="a hatcher's statistics items")
    listing.add_argument("--hatcher", type=int, required=True, help="its index, from 0")
    listing.add_argument("--category", help="Information, Counters or Properties (default all)")
    commands.add_parser("clusters", help="the example's clusters")
    commands.add_parser("ports", help="each hatcher's ports and whose connection each is")
    calling = commands.add_parser("call", help="hqcall on a hatcher")
    calling.add_argument("--hatcher", type=int, required=True, help="its index, from 0")
    calling.add_argument("arguments", nargs=argparse.REMAINDER, help="-- hqcall's arguments")
    placing = commands.add_parser("redirect", help="where a hatcher sends a client of a cluster")
    placing.add_argument("--hatcher", type=int, required=True, help="its index, from 0")
    placing.add_argument("--cluster", required=True, help="the cluster's logical server id")
    placing.add_argument("--resource", help="ask by this resource (GetRedirectInstanceByResource)")
    for command, what in (("kill", "SIGKILL"), ("stop", "SIGSTOP"), ("cont", "SIGCONT")):
        signalling = commands.add_parser(command, help=f"{what} to one hatcher")
        signalling.add_argument("--hatcher", type=int, required=True, help="its index, from 0")
    restarting = commands.add_parser(
        "restart", help="start an ended hatcher again",
        description="Starts hatcher I again, once it has ended (killed, or ended on its own), "
                    "with the command and environment `up` started it with; its earlier log is "
                    "kept as LOG.1, LOG.2, ... Returns once it serves.")
    restarting.add_argument("--hatcher", type=int, required=True, help="its index, from 0")
    star = commands.add_parser("peers", help="a hatcher's view of a cluster's star")
    star.add_argument("--hatcher", type=int, required=True, help="its index, from 0")
    star.add_argument("--cluster", required=True, help="the cluster's logical server id")
    administering = commands.add_parser(
        "admin", help="administer a cluster through a hatcher",
        description=cluster_admin.__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    administering.add_argument("--hatcher", type=int, required=True, help="its index, from 0")
    administering.add_argument("--cluster", required=True, help="the cluster's logical server id")
    administering.add_argument("--user", help="call as this login over TLS (with "
                                              "--password-file) instead of the local socket")
    administering.add_argument("--password-file", help="the login's password: the first line")
    administering.add_argument("action", choices=("running", "stop", "cluster", "server",
                                                  "session"),
                               help="what to do (see above)")
    administering.add_argument("arguments", nargs=argparse.REMAINDER,
                               help="the action's arguments; hqcall's for a method")
    putting = commands.add_parser(
        "queue-put", help="put work messages on a queue of the run's broker",
        description="Puts COUNT work messages (\"work message K\", persistent, priority 0) on "
                    "a queue of the run's private broker, through the run's queue-manager "
                    "settings; each is on the broker when the command returns. Only examples "
                    "with a broker (queue) have queues.")
    putting.add_argument("--count", type=int, required=True, help="how many (1 to 100000)")
    putting.add_argument("--queue", help="which of the example's queues (default its first)")
    counting = commands.add_parser(
        "queue-depth", help="how many messages wait on a queue of the run's broker",
        description="Prints the depth of a queue of the run's private broker: the messages "
                    "ready to be taken (not those a reader holds unacknowledged).")
    counting.add_argument("--queue", help="which of the example's queues (default its first)")
    brokering = commands.add_parser(
        "broker", help="stop or start the run's broker, keeping its folder",
        description="Stops the run's private broker as an operator would (its data, queues, "
                    "ports and user kept), or starts it again on them; returns once done. Only "
                    "examples with a broker (queue) have one.")
    brokering.add_argument("action", choices=("stop", "start"))
    for sub in commands.choices.values():
        sub.add_argument("--dir", required=True, help="the run's folder")
        sub.add_argument("--build", default=argparse.SUPPRESS, help=argparse.SUPPRESS)
    top.command_names = list(commands.choices)
    return top


def parse(words):
    """The arguments, or SystemExit: an unknown option is named before a missing command."""
    top = parser()
    args, unknown = top.parse_known_args(words)
    if unknown:
        top.error(f"unknown option {unknown[0]}" if unknown[0].startswith("-")
                  else f"unexpected argument {unknown[0]}")
    if not args.command:
        top.error("a command is needed: " + ", ".join(top.command_names))
    return args


def main():
    args = parse(sys.argv[1:])
    run = {"up": up, "down": down, "items": items, "clusters": clusters, "ports": ports, "call": call,
           "redirect": redirect, "kill": signal_hatcher, "stop": signal_hatcher,
           "cont": signal_hatcher, "restart": restart, "peers": peers, "admin": admin, "queue-put": queue_put,
           "queue-depth": queue_depth, "broker": broker}
    try:
        return run[args.command](args)
    except (cluster_example.ExampleError, IndexError, FileNotFoundError) as error:
        print(f"hqcluster: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
