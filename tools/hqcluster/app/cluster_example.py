"""An example of examples/clusters: its description (example.json) and the repository a run
serves, derived from the repository file the description names.

The run's repository keeps the example's clusters (logical servers) and what they and the
example's hatchers reach through their associations, with every port number replaced by one
chosen at run time; everything else of the file (other clusters, their servers and connections)
is left out, so one file serves several examples."""

import json
import os
import xml.etree.ElementTree as ElementTree

HATCHER_TYPE = "Hatcher.Rux"
BALANCING_ROLES = ("Load Balancing", "LoadBalance")
BALANCED_PROTOCOLS = ("Bridge", "MultiBridge")


class ExampleError(Exception):
    pass


def _read_json(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError) as error:
        raise ExampleError(f"{path}: {error}") from error


class Example:
    """examples/clusters/NAME/example.json:
    {"repository": FILE (relative to the folder), "repositoryName": NAME,
     "hatchers": [hatcher name, ...] (start order),
     "clusters": [{"id": logical server id, "status": "0x...", "also": ["0x..."], "note": text}],
     "properties": {object name: {property: value, ...}, ...} (optional),
     "logins": {server name: login name, ...} (optional),
     "peerLogin": login name (optional),
     "grid": "slurm" (optional: a private Slurm cluster for the run), "gridNodes": ["NAME:CPUS"
     or "NAME:CPUS:FEATURE,...", ...] (its nodes, each a slurmd at a loopback address of its own;
     the names are the host names of the grid cluster's servers), "gridAppServers": [name, ...]
     (the application servers its grid settings file describes)}
    An example may instead hold an LDIF configuration: {"ldif": FILE, "hatchers": [its one
    hatcher's name], "clusters": [...], "broker": "rabbitmq" (optional: a private broker for the
    run; "rabbitmq-stomp" for one that also listens for STOMP), "queues": [{"manager": queue manager, "queue": queue name}, ...] (optional: the queues
    queue-put and queue-depth reach)}; cluster_ldif fills in its placeholders.
    A cluster without "status" loads; "status" is the one it is refused with and "also" what is
    logged for it before. "properties" are set on the named objects of the run's repository
    (servers, balancing transformations, logical servers), over what the file says; "logins" name
    the login a server's processes run under. "peerLogin" names the login (by its Name) that the
    hatchers log in as when they call each other as peers of a cluster: a run of such an example
    makes TLS certificates, a password and a PAM configuration for it (peer_security)."""

    def __init__(self, folder):
        self.folder = os.path.abspath(folder)
        self.name = os.path.basename(self.folder)
        description = _read_json(os.path.join(self.folder, "example.json"))
        try:
            self.ldif = description.get("ldif")
            if self.ldif:
                self.ldif = os.path.normpath(os.path.join(self.folder, self.ldif))
                self.source = self.repository_name = None
            else:
                self.source = os.path.normpath(os.path.join(self.folder,
                                                            description["repository"]))
                self.repository_name = description["repositoryName"]
            self.broker = description.get("broker")
            self.queues = [dict(q) for q in description.get("queues", [])]
            self.hatchers = list(description["hatchers"])
            self.clusters = [dict(c) for c in description["clusters"]]
            self.properties = {name: dict(values) for name, values
                               in description.get("properties", {}).items()}
            self.logins = dict(description.get("logins", {}))
            self.peer_login = description.get("peerLogin")
            self.grid = description.get("grid")
            self.grid_nodes = [str(n) for n in description.get("gridNodes", [])]
            self.grid_app_servers = [str(n) for n in description.get("gridAppServers", [])]
        except (KeyError, TypeError) as error:
            raise ExampleError(f"{self.folder}/example.json: missing or wrong {error}") from error
        if not self.hatchers:
            raise ExampleError(f"{self.folder}/example.json: no hatcher")

    def cluster_ids(self):
        return [c["id"] for c in self.clusters]


def find(name, examples_root):
    """The example NAME: a folder of examples_root, or a folder given by its path."""
    folder = name if os.sep in name or name.startswith(".") else os.path.join(examples_root, name)
    if not os.path.isfile(os.path.join(folder, "example.json")):
        raise ExampleError(f"no example {name!r} (looked for {folder}/example.json)")
    return Example(folder)


def _refs(element):
    """Ids an object lists in its associations (any child but Property)."""
    for association in element:
        if association.tag == "Property":
            continue
        for ref in association:
            if ref.tag == "Ref" and "Id" in ref.attrib:
                yield ref.attrib["Id"]


def _properties(element):
    return {p.get("Name"): p.get("Value") for p in element if p.tag == "Property"}


class Repository:
    """A repository file read whole; objects by id, in file order."""

    def __init__(self, path):
        try:
            self.tree = ElementTree.parse(path)
        except (OSError, ElementTree.ParseError) as error:
            raise ExampleError(f"{path}: {error}") from error
        self.root = self.tree.getroot()
        self.objects = {e.get("Id"): e for e in self.root}

    def hatcher(self, name):
        for element in self.root:
            if (element.tag == "ServerComponent" and element.get("PublicType") == HATCHER_TYPE
                    and element.get("Name") == name):
                return element
        raise ExampleError(f"the repository holds no hatcher named {name!r}")

    def machine_of(self, hatcher):
        """The first machine of the hatcher's machine group, else its first connection's host."""
        for tree_id in self._association(hatcher, "SoftwareTrees"):
            tree = self.objects.get(tree_id)
            if tree is None or tree.get("TreeType") != "MachineGroup":
                continue
            for machine_id in self._association(tree, "Members"):
                machine = self.objects.get(machine_id)
                if machine is not None and machine.get("Name"):
                    return machine.get("Name")
        for connection_id in self._association(hatcher, "SourceConnections"):
            connection = self.objects.get(connection_id)
            if connection is not None and connection.get("HostName"):
                return connection.get("HostName")
        raise ExampleError(f"the hatcher {hatcher.get('Name')!r} names no machine")

    def _association(self, element, name):
        for association in element:
            if association.tag == name:
                yield from (r.get("Id") for r in association if r.tag == "Ref")

    def leave_out(self, hatcher_names):
        """Removes the named hatchers and the servers they run, so that the clusters' peers are
        the hatchers left (references to what went are dropped by keep)."""
        gone = {self.hatcher(name).get("Id") for name in hatcher_names}
        for element in list(self.root):
            if element.get("Id") in gone or (
                    element.tag == "ServerComponent"
                    and gone & set(self._association(element, "UsingComponents"))):
                self.root.remove(element)
        self.objects = {e.get("Id"): e for e in self.root}

    def keep(self, hatcher_names, cluster_ids):
        """Leaves the named clusters and hatchers, the logins, and what they reach."""
        roots = [self.hatcher(name) for name in hatcher_names]
        for cluster_id in cluster_ids:
            cluster = self.objects.get(cluster_id)
            if cluster is None or cluster.tag != "LogicalServer":
                raise ExampleError(f"the repository holds no logical server {cluster_id!r}")
            roots.append(cluster)
        # A logical server names its login by a property, not an association: logins stay.
        roots += [e for e in self.root if e.tag == "Login"]
        reached = set()
        pending = [e.get("Id") for e in roots]
        while pending:
            object_id = pending.pop()
            if object_id in reached or object_id not in self.objects:
                continue
            reached.add(object_id)
            pending.extend(_refs(self.objects[object_id]))
            # An application server lists its logical servers, which do not list it: one that
            # lists a kept logical server stays (a grid launch reads its settings by its name).
            if self.objects[object_id].tag == "LogicalServer":
                pending.extend(e.get("Id") for e in self.root if e.tag == "ServerContext"
                               and object_id in _refs(e))
        for element in list(self.root):
            if element.get("Id") not in reached:
                self.root.remove(element)
        for element in self.root:
            for association in list(element):
                if association.tag == "Property":
                    continue
                for ref in list(association):
                    if ref.get("Id") not in reached:
                        association.remove(ref)
                if len(association) == 0:
                    element.remove(association)
        self.objects = {e.get("Id"): e for e in self.root}

    def port_numbers(self):
        """Every port number a connection names, once each, in file order."""
        seen = []
        for element in self.root:
            port = element.get("Port")
            if port is not None and port not in seen:
                seen.append(port)
        return seen

    def renumber(self, ports):
        """Replaces each connection's port (text -> new number)."""
        for element in self.root:
            if element.get("Port") in ports:
                element.set("Port", str(ports[element.get("Port")]))

    def ports_of(self, hatcher):
        """Connection id -> port of the hatcher's own connections and of its servers'."""
        owners = [hatcher] + [e for e in self.root if e.tag == "ServerComponent"
                              and hatcher.get("Id") in self._association(e, "UsingComponents")]
        ports = {}
        for owner in owners:
            for connection_id in self._association(owner, "SourceConnections"):
                connection = self.objects.get(connection_id)
                if connection is not None and connection.get("Port"):
                    ports[connection_id] = int(connection.get("Port"))
        return ports

    def connection_owners(self):
        """Connection id -> (the name of the hatcher or server whose connection it is, its
        application protocol)."""
        owners = {}
        for owner in self.root:
            for connection_id in self._association(owner, "SourceConnections"):
                connection = self.objects.get(connection_id)
                if connection is not None:
                    owners[connection_id] = (owner.get("Name", ""), connection.get("ApplicationProtocol", ""))
        return owners

    def rux_port(self, hatcher):
        """The port of the hatcher's LoadBalance connection, where it serves remote calls over
        TCP."""
        for connection_id in self._association(hatcher, "SourceConnections"):
            connection = self.objects.get(connection_id)
            if connection is not None and connection.get("ApplicationProtocol") == "LoadBalance":
                return int(connection.get("Port"))
        raise ExampleError(f"the hatcher {hatcher.get('Name')!r} has no LoadBalance connection")

    def clusters(self):
        """(id, name, algorithm) of the load-balanced logical servers, in file order."""
        found = []
        for element in self.root:
            if element.tag != "LogicalServer":
                continue
            for init_id in self._association(element, "InitProcesses"):
                transformation = self.objects.get(init_id)
                if (transformation is not None and transformation.tag == "Transformation"
                        and transformation.get("TransformRole") in BALANCING_ROLES):
                    algorithm = _properties(transformation).get("BalancingAlgorithm", "")
                    found.append((element.get("Id"), element.get("Name", ""), algorithm))
                    break
        return found

    def set_property(self, name, prop, value, required=True):
        """Sets the property PROP of every object named NAME (added when it has none). An
        object the run left out is an error only when required."""
        named = [e for e in self.root if e.get("Name") == name and e.tag != "Property"]
        if not named and required:
            raise ExampleError(f"the repository holds no object named {name!r}")
        for element in named:
            found = [p for p in element if p.tag == "Property" and p.get("Name") == prop]
            if not found:
                found = [ElementTree.Element("Property", {"Name": prop})]
                element.insert(0, found[0])
                found[0].tail = element.text
            for p in found:
                p.set("Value", value)

    def run_as(self, server_name, login_name):
        """Makes the server's processes run under the login of that name (an InitProcesses
        reference); a server the run left out is passed over."""
        login = next((e for e in self.root if e.tag == "Login" and e.get("Name") == login_name),
                     None)
        if login is None:
            raise ExampleError(f"the repository holds no login named {login_name!r}")
        for server in self.root:
            if server.tag != "ServerComponent" or server.get("Name") != server_name:
                continue
            inits = next((a for a in server if a.tag == "InitProcesses"), None)
            if inits is None:
                inits = ElementTree.SubElement(server, "InitProcesses")
            if login.get("Id") not in (r.get("Id") for r in inits):
                ElementTree.SubElement(inits, "Ref", {"Id": login.get("Id")})

    def set_password(self, login_name, password):
        """Sets the Password of the login of that name."""
        login = next((e for e in self.root if e.tag == "Login" and e.get("Name") == login_name),
                     None)
        if login is None:
            raise ExampleError(f"the repository holds no login named {login_name!r}")
        login.set("Password", password)

    def peer_name(self, hatcher):
        """The name a hatcher has as a peer of a cluster whose peers are hatchers: its id "_@"
        its machine."""
        return f"{hatcher.get('Id')}_@{self.machine_of(hatcher)}"

    def cluster_name(self, cluster_id):
        cluster = self.objects.get(cluster_id)
        if cluster is None or cluster.tag != "LogicalServer":
            raise ExampleError(f"the run has no cluster {cluster_id!r}")
        return cluster.get("Name", "")

    def peer_names(self, cluster_id):
        """The peer names of a cluster whose peers are hatchers: one per hatcher that runs one of
        its servers, in the order of the cluster's servers."""
        self.cluster_name(cluster_id)
        found = []
        for server_id in self._association(self.objects[cluster_id], "UsingComponents"):
            server = self.objects.get(server_id)
            for hatcher_id in self._association(server, "UsingComponents") if server is not None \
                    else ():
                hatcher = self.objects.get(hatcher_id)
                if hatcher is not None and hatcher.get("PublicType") == HATCHER_TYPE:
                    name = self.peer_name(hatcher)
                    if name not in found:
                        found.append(name)
        return found

    def resolve_programs(self, folder):
        """A server command whose program is a bare name of a program in FOLDER (hqserver)
        runs that program."""
        for element in self.root:
            for p in element:
                if p.tag != "Property" or p.get("Name") != "Command" or not p.get("Value"):
                    continue
                program, _, rest = p.get("Value").partition(" ")
                if "/" not in program and os.path.isfile(os.path.join(folder, program)):
                    p.set("Value", " ".join(filter(None, [os.path.join(folder, program), rest])))

    def _balancing(self, cluster):
        for init_id in self._association(cluster, "InitProcesses"):
            transformation = self.objects.get(init_id)
            if (transformation is not None and transformation.tag == "Transformation"
                    and transformation.get("TransformRole") in BALANCING_ROLES):
                return transformation
        return None

    def _machines(self, element):
        for tree_id in self._association(element, "SoftwareTrees"):
            tree = self.objects.get(tree_id)
            if tree is not None and tree.get("TreeType") == "MachineGroup":
                for machine_id in self._association(tree, "Members"):
                    machine = self.objects.get(machine_id)
                    if machine is not None and machine.get("Name"):
                        yield machine.get("Name")

    def _grid_machines(self, cluster, server):
        """The machines of a server of a grid-launched cluster (a GridLaunch extension) that no
        hatcher of the repository runs on."""
        launched = any(self.objects.get(e) is not None
                       and self.objects[e].get("Name", "").lower() == "gridlaunch"
                       and self.objects[e].get("Value", "").lower() in ("true", "1", "yes")
                       for e in self._association(cluster, "Extensions"))
        if not launched:
            return []
        hatched = {m for e in self.root if e.get("PublicType") == HATCHER_TYPE
                   for m in self._machines(e)}
        return [m for m in self._machines(server) if m not in hatched]

    def instance_ids(self, cluster_id):
        """The ids of the cluster's connection instances, as the load balancer names them:
        connection id "_!" peer id "_@" machine, the peer being the server's hatcher (peer
        object Hatcher) or the server itself (Server). A cluster with MultiBridge connections
        balances those alone."""
        cluster = self.objects.get(cluster_id)
        if cluster is None or cluster.tag != "LogicalServer" or self._balancing(cluster) is None:
            raise ExampleError(f"the run has no cluster {cluster_id!r}")
        by_server = _properties(self._balancing(cluster)).get("PeerObject", "Hatcher") == "Server"
        found = []
        for server_id in self._association(cluster, "UsingComponents"):
            server = self.objects.get(server_id)
            if server is None or server.tag != "ServerComponent":
                continue
            hatcher = next((self.objects[h] for h in self._association(server, "UsingComponents")
                            if h in self.objects
                            and self.objects[h].get("PublicType") == HATCHER_TYPE), None)
            if hatcher is None:
                continue
            peer = server_id if by_server else hatcher.get("Id")
            machine = self.machine_of(server if by_server else hatcher)
            # The machines of a grid-launched server that no hatcher runs on are grid nodes, each
            # with an instance of the hatcher's peer.
            machines = [machine] + ([] if by_server else self._grid_machines(cluster, server))
            for connection_id in self._association(server, "SourceConnections"):
                connection = self.objects.get(connection_id)
                protocol = connection.get("ApplicationProtocol") if connection is not None else None
                if protocol in BALANCED_PROTOCOLS:
                    found += [(protocol, f"{connection_id}_!{peer}_@{m}") for m in machines]
        multi = any(protocol == "MultiBridge" for protocol, _ in found)
        return [name for protocol, name in found if (protocol == "MultiBridge") == multi]

    def redirect_arguments(self, cluster_id, resource=None):
        """hqcall's method and arguments for a client of the cluster: GetRedirectInstance
        (ByResource with a resource) naming every instance of the cluster as available, as one
        array argument (a backslash or comma in a name escaped)."""
        names = self.instance_ids(cluster_id)
        available = ",".join(n.replace("\\", "\\\\").replace(",", "\\,") for n in names)
        if resource is None:
            return ["GetRedirectInstance", cluster_id, available]
        return ["GetRedirectInstanceByResource", cluster_id, resource, available]

    def write(self, path):
        """Written readable by its owner only: a repository may hold passwords."""
        descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(descriptor, "wb") as f:
            self.tree.write(f, encoding="UTF-8", xml_declaration=True)
