"""A hatcher's statistics items, read as any client reads them: ServerInformation's
ListCategories, then for each category UseCategory CATEGORY "" and the list's GetItems value,
all through hqcall on the hatcher's local socket."""

import subprocess


class CallError(Exception):
    pass


def call(hqcall, socket, args):
    result = subprocess.run([hqcall, "--socket", socket, *args], capture_output=True, text=True,
                            errors="replace", timeout=120)
    if result.returncode != 0:
        raise CallError(f"hqcall {' '.join(args)}: exit {result.returncode}: "
                        f"{result.stderr.strip()}")
    return result.stdout


def _columns(text):
    """hqcall's index-aligned columns as rows of (name, value): a cell is found under its header,
    and the last column takes the rest of the line (values hold blanks)."""
    lines = text.splitlines()
    if not lines:
        return []
    header = lines[0]
    names_at = header.index("names")
    values_at = header.index("values")
    return [(line[names_at:values_at].rstrip(), line[values_at:].rstrip()) for line in lines[1:]]


def items(hqcall, socket, category):
    """(name, value) of the category's items, in the order the list gives them."""
    out = call(hqcall, socket, ["UseCategory", category, "", "--then", "GetItems", "value"])
    reference, _, rest = out.partition("\n")
    if not reference.startswith("reference "):
        raise CallError(f"UseCategory {category}: unexpected answer {out!r}")
    return _columns(rest)


def categories(hqcall, socket):
    return [line for line in call(hqcall, socket, ["ListCategories"]).splitlines() if line]
