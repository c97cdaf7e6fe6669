"""A small reader of 64-bit Windows executables: the imported DLLs, the
resources, and the version resource's fields. Enough to check what the
build put into binsweep.exe without a Windows tool."""

import struct

RT_VERSION = 16
RT_MANIFEST = 24


class PeImage:
    def __init__(self, data: bytes):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not an MZ executable")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        sections, optional_size = struct.unpack_from("<2xH12xH2x", data, pe + 4)
        optional = pe + 24
        if struct.unpack_from("<H", data, optional)[0] != 0x20B:
            raise ValueError("not a PE32+ (64-bit) image")
        count = struct.unpack_from("<I", data, optional + 108)[0]
        self.directories = [struct.unpack_from("<II", data, optional + 112 + 8 * i)
                            for i in range(count)]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            name, vsize, vaddr, rawsize, rawptr = struct.unpack_from("<8sIIII", data, table + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode(), vaddr, max(vsize, rawsize), rawptr))

    def offset(self, rva: int) -> int:
        for _, vaddr, size, rawptr in self.sections:
            if vaddr <= rva < vaddr + size:
                return rawptr + rva - vaddr
        raise ValueError(f"RVA {rva:#x} is in no section")

    def c_string(self, rva: int) -> str:
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def imported_dlls(self) -> list:
        rva, size = self.directories[1]
        if size == 0:
            return []
        names, at = [], self.offset(rva)
        while True:
            lookup, _, _, name, thunks = struct.unpack_from("<IIIII", self.data, at)
            if lookup == 0 and name == 0 and thunks == 0:
                return names
            names.append(self.c_string(name))
            at += 20

    def resources(self) -> dict:
        """{(type, id, language): bytes} for every resource named by numbers."""
        rva, size = self.directories[2]
        if size == 0:
            return {}
        base = self.offset(rva)
        found = {}

        def walk(directory, path):
            named, numbered = struct.unpack_from("<12xHH", self.data, base + directory)
            for i in range(named + numbered):
                ident, target = struct.unpack_from("<II", self.data, base + directory + 16 + 8 * i)
                key = path + (None if ident & 0x80000000 else ident,)
                if target & 0x80000000:
                    walk(target & 0x7FFFFFFF, key)
                else:
                    data_rva, data_size = struct.unpack_from("<II", self.data, base + target)
                    start = self.offset(data_rva)
                    found[key] = self.data[start:start + data_size]

        walk(0, ())
        return found

    def resource(self, kind: int, ident: int) -> bytes:
        matches = [v for (t, i, _), v in self.resources().items() if t == kind and i == ident]
        if len(matches) != 1:
            raise LookupError(f"{len(matches)} resources of type {kind} and id {ident}")
        return matches[0]


def _align(position: int) -> int:
    return (position + 3) & ~3


def _version_block(data: bytes, at: int):
    """One node of a VS_VERSIONINFO tree: (key, value, children), and its end."""
    length, value_length, kind = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le")
    position = _align(key_end + 2)
    if kind == 1:  # text: the length counts UTF-16 units
        raw = data[position:min(position + 2 * value_length, end)]
        value = raw.decode("utf-16-le").split("\0")[0]
        position += 2 * value_length
    else:
        value = data[position:position + value_length]
        position += value_length
    children = []
    position = _align(position)
    while position < end:
        child, child_end = _version_block(data, position)
        children.append(child)
        position = _align(child_end)
    return (key, value, children), end


def read_version_info(resource: bytes) -> dict:
    """The fixed file and product versions, the string table and its key,
    and the declared translations of a VS_VERSIONINFO resource."""
    (key, fixed, children), _ = _version_block(resource, 0)
    if key != "VS_VERSION_INFO":
        raise ValueError(f"version resource keyed {key!r}")
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIIIII", fixed)
    if signature != 0xFEEF04BD:
        raise ValueError("no VS_FIXEDFILEINFO signature")

    def quad(ms, ls):
        return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

    info = {"file_version": quad(file_ms, file_ls), "product_version": quad(product_ms, product_ls),
            "tables": {}, "translations": []}
    for name, _, blocks in children:
        if name == "StringFileInfo":
            for table, _, strings in blocks:
                info["tables"][table] = {k: v for k, v, _ in strings}
        elif name == "VarFileInfo":
            for var, value, _ in blocks:
                if var == "Translation":
                    info["translations"] += [struct.unpack_from("<HH", value, i)
                                             for i in range(0, len(value), 4)]
    return info
