"""The configuration of an LDIF example (example.json "ldif"): its placeholders filled in for a
run. ${port:NAME} is a free loopback port, the same for every NAME; ${bin} the folder of the
built programs; ${dir} the run's folder; ${mq-settings} the run's queue-manager settings file;
${stomp-url} the STOMP listener of the run's broker, when it has one ("rabbitmq-stomp").
Any other placeholder is an error, so a file is never started half filled in."""

import os
import re

import cluster_example
import cluster_ports

PLACEHOLDER = re.compile(r"\$\{([a-z-]+)(?::([A-Za-z0-9_-]+))?\}")


def fill(text, values, ports):
    """The text with every placeholder replaced: values by name, ports by NAME of port:NAME."""
    def replace(match):
        name, argument = match.group(1), match.group(2)
        if name == "port" and argument in ports:
            return str(ports[argument])
        if argument is None and name in values:
            return values[name]
        raise cluster_example.ExampleError(f"unknown placeholder {match.group(0)}")
    return PLACEHOLDER.sub(replace, text)


def port_names(text):
    """The NAMEs of ${port:NAME}, once each, in order."""
    names = []
    for match in PLACEHOLDER.finditer(text):
        if match.group(1) == "port" and match.group(2) not in names:
            names.append(match.group(2))
    return names


def write(example, folder, programs, settings, stomp_url=None):
    """Writes the run's configuration, DIR/hatcher.ldif: its path."""
    try:
        with open(example.ldif, encoding="utf-8") as f:
            text = f.read()
    except OSError as error:
        raise cluster_example.ExampleError(f"{example.ldif}: {error}") from error
    names = port_names(text)
    ports = dict(zip(names, cluster_ports.free_ports(len(names))))
    values = {"bin": programs, "dir": folder, "mq-settings": settings}
    if stomp_url:
        values["stomp-url"] = stomp_url
    filled = fill(text, values, ports)
    path = os.path.join(folder, "hatcher.ldif")
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(descriptor, "w", encoding="utf-8") as f:
        f.write(filled)
    return path
