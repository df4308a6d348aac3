#!/usr/bin/env python3
"""Makes what the component, the imagefile command and the orvik module read of the writer
and save option tables (save_tables.py), with each member's type and help from the IDL.

--header OUT: a C++ header (public header types only): the writers, the save options by
  kind, and the interface's save members and properties by type for the Python binding.
--python OUT: the orvik module's tables (_save_tables.py).
--stub TEMPLATE OUT: the module's type stub; the template's @Member@ docstrings become the
  IDL's help strings, @SAVE_MEMBERS@, @PROPERTIES@ and @OPTIONS@ lines the members and
  keyword options.

Usage: generate_save_tables.py IDL TABLES [--header OUT] [--python OUT] [--stub TEMPLATE OUT]
"""
import argparse
import importlib.util
import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).parent))
from generate_dispatch_description import parse  # noqa: E402  (the one reader of the IDL)

SAVE_SIGNATURE = ["SAFEARRAY(unsigned char)*", "BSTR", "VARIANT_BOOL*"]
# IDL type of a property -> (C++ type, the binding's table, the stub's Python type).
PROPERTY_TYPES = {
    "long": ("LONG", "kNumberProperties", "int"),
    "VARIANT_BOOL": ("VARIANT_BOOL", "kSwitchProperties", "bool"),
    "BSTR": ("BSTR", "kTextProperties", "str | None"),
    "double": ("double", "kResolutionProperties", "float"),
}


def fail(message):
    sys.exit(f"generate_save_tables: {message}")


def load_tables(path):
    spec = importlib.util.spec_from_file_location("save_tables", path)
    tables = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(tables)
    return tables


def interface_members(idl_text):
    """Every member of the default interface, its bases' included, in table order."""
    members = []
    for interface in parse(idl_text)["interfaces"]:
        members += interface["members"]
    return members


def save_methods(members):
    return [m["name"] for m in members
            if m["kind"] == "method" and [p["type"] for p in m["parameters"]] == SAVE_SIGNATURE]


def properties(members):
    """Name -> {type, help, put}, in table order."""
    found = {}
    for member in members:
        if member["kind"] == "propget":
            found[member["name"]] = {"type": member["parameters"][-1]["type"].rstrip("*"), "help": member["help"],
                                     "put": False}
        elif member["kind"] == "propput":
            found[member["name"]]["put"] = True
    return found


def help_strings(members):
    return {m["name"]: m["help"] for m in members}


class Model:
    """The tables, checked against the IDL, with what every output derives."""

    def __init__(self, tables, members):
        self.writers = tables.WRITERS
        self.saves = save_methods(members)
        self.properties = properties(members)
        self.help = help_strings(members)
        for writer in self.writers:
            if writer.member not in self.saves:
                fail(f"{writer.format}'s member {writer.member} is no save member of the IDL")
        self.numbers, self.texts, self.resolutions = [], [], []
        for option in tables.OPTIONS:
            self.add_option(option, tables.METADATA)

    def add_option(self, option, metadata):
        kinds = {self.property_type(option, name) for name in option.properties}
        if len(kinds) != 1:
            fail(f"the properties of {option.flags} differ in type")
        kind = kinds.pop()
        row = {"option": option, "type": kind, "writers": self.writer_set(option, metadata)}
        if kind in ("long", "VARIANT_BOOL"):
            row["accepted"] = "".join(f"{name}|" for name in option.names) + f"{option.minimum}..{option.maximum}"
        {"long": self.numbers, "VARIANT_BOOL": self.numbers, "BSTR": self.texts, "double": self.resolutions}[kind] \
            .append(row)

    def writer_set(self, option, metadata):
        """The bits of the writers the option applies to."""
        formats = [w.format for w in self.writers]
        names = [w.format for w in self.writers if w.metadata] if option.writers == metadata else option.writers
        for name in names:
            if name not in formats:
                fail(f"{option.flags} names no writer {name!r}")
        return sum(1 << formats.index(name) for name in names)

    def property_type(self, option, name):
        found = self.properties.get(name)
        if not found or not found["put"]:
            fail(f"{option.flags} sets {name}, which is no property the IDL lets callers set")
        return found["type"]


def cxx_string(text):
    return "nullptr" if text is None else '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def cxx_identifier(text):
    return re.sub(r"\W", "", text.title())


def header(model):
    out = [
        "// Generated from component/save_tables.py and component/imagefile.idl by",
        "// component/generate_save_tables.py.",
        "#pragma once",
        "",
        '#include "orvik/imagefile.h"',
        "",
        "#include <cstdint>",
        "#include <span>",
        "",
        "namespace orvik::tables {",
        "",
        "using SaveMember = HRESULT (STDMETHODCALLTYPE IImageFile2::*)(SAFEARRAY**, BSTR, VARIANT_BOOL*);",
        "using WriterSet = std::uint32_t; // bit i: kWriters[i]",
        "",
        "struct Writer {",
        "    const char* format;",
        "    std::span<const char* const> extensions; // lower case, without the dot",
        "    const char* member;",
        "    SaveMember save;",
        "    bool alpha;",
        "    bool metadata;",
        "    bool pages;",
        "};",
        "",
    ]
    if len(model.writers) > 32:
        fail("more writers than a WriterSet holds")
    for writer in model.writers:
        names = ", ".join(cxx_string(e) for e in writer.extensions)
        out.append(f"inline constexpr const char* k{cxx_identifier(writer.format)}Extensions[] = {{{names}}};")
    out.append("inline constexpr Writer kWriters[] = {")
    for writer in model.writers:
        flags = ", ".join("true" if f else "false" for f in (writer.alpha, writer.metadata, writer.pages))
        out.append(f"    {{{cxx_string(writer.format)}, k{cxx_identifier(writer.format)}Extensions, "
                   f"{cxx_string(writer.member)}, &IImageFile2::{writer.member}, {flags}}},")
    out += ["};", ""]
    out += option_rows(model)
    out += binding_tables(model)
    out += ["} // namespace orvik::tables", ""]
    return "\n".join(out)


def option_rows(model):
    out = [
        "struct NamedValue {",
        "    const char* name;",
        "    LONG value;",
        "};",
        "",
        "// keyword: the orvik module's, or null; flags: CLI11 names, the first long one names the option.",
        "struct NumberOption {",
        "    const char* keyword;",
        "    const char* property;",
        "    const char* flags;",
        "    const char* help;",
        "    const char* accepted; // names|minimum..maximum",
        "    LONG minimum;",
        "    LONG maximum;",
        "    LONG defaultValue;",
        "    bool setByCallers; // the imagefile command and the orvik module set callerValue",
        "    LONG callerValue;",
        "    std::span<const NamedValue> names;",
        "    std::span<const NamedValue> shorthands; // flags that stand for one value",
        "    WriterSet writers;",
        "    HRESULT (*put)(IImageFile2&, LONG);",
        "};",
        "",
        "struct TextOption {",
        "    const char* keyword;",
        "    const char* property;",
        "    const char* flags;",
        "    const char* help;",
        "    WriterSet writers;",
        "    HRESULT (STDMETHODCALLTYPE IImageFile2::*put)(BSTR);",
        "};",
        "",
        "// One value for two properties: X[,Y], each within minimum..maximum.",
        "struct ResolutionOption {",
        "    const char* keyword;",
        "    const char* properties[2];",
        "    const char* flags;",
        "    const char* help;",
        "    double minimum;",
        "    double maximum;",
        "    double defaultValue;",
        "    WriterSet writers;",
        "    HRESULT (STDMETHODCALLTYPE IImageFile2::*put[2])(double);",
        "};",
        "",
    ]
    rows = []
    for row in model.numbers:
        option = row["option"]
        name = option.properties[0]
        for table, pairs in (("Names", option.names), ("Shorthands", option.shorthands)):
            values = ", ".join(f"{{{cxx_string(k)}, {v}}}" for k, v in pairs.items())
            if values:
                out.append(f"inline constexpr NamedValue k{name}{table}[] = {{{values}}};")
        names = f"k{name}Names" if option.names else "{}"
        shorthands = f"k{name}Shorthands" if option.shorthands else "{}"
        value = "static_cast<VARIANT_BOOL>(value)" if row["type"] == "VARIANT_BOOL" else "value"
        put = f"[](IImageFile2& object, LONG value) {{ return object.put_{option.properties[0]}({value}); }}"
        rows.append(f"    {{{cxx_string(option.keyword)}, {cxx_string(option.properties[0])}, "
                    f"{cxx_string(option.flags)}, {cxx_string(option.help)}, {cxx_string(row['accepted'])}, "
                    f"{option.minimum}, {option.maximum}, {option.default}, "
                    f"{'true' if option.caller is not None else 'false'}, "
                    f"{option.caller if option.caller is not None else option.default}, {names}, {shorthands}, "
                    f"0x{row['writers']:x}u,\n"
                    f"     {put}}},")
    out += ["inline constexpr NumberOption kNumberOptions[] = {", *rows, "};", ""]
    out.append("inline constexpr TextOption kTextOptions[] = {")
    for row in model.texts:
        option = row["option"]
        out.append(f"    {{{cxx_string(option.keyword)}, {cxx_string(option.properties[0])}, "
                   f"{cxx_string(option.flags)}, {cxx_string(option.help)}, 0x{row['writers']:x}u, "
                   f"&IImageFile2::put_{option.properties[0]}}},")
    out += ["};", "", "inline constexpr ResolutionOption kResolutionOptions[] = {"]
    for row in model.resolutions:
        option = row["option"]
        if len(option.properties) != 2:
            fail(f"{option.flags} must set two resolutions")
        names = ", ".join(cxx_string(p) for p in option.properties)
        puts = ", ".join(f"&IImageFile2::put_{p}" for p in option.properties)
        out.append(f"    {{{cxx_string(option.keyword)}, {{{names}}}, {cxx_string(option.flags)}, "
                   f"{cxx_string(option.help)}, {option.minimum}, {option.maximum}, {float(option.default)}, "
                   f"0x{row['writers']:x}u, {{{puts}}}}},")
    out += ["};", ""]
    return out


def binding_tables(model):
    """The interface's save members and properties, as the Python binding binds them."""
    out = [
        "// Every member of the interface that saves an Image array to a path.",
        "struct SaveMethod {",
        "    const char* name;",
        "    SaveMember member;",
        "};",
        "inline constexpr SaveMethod kSaveMethods[] = {",
        *[f"    {{{cxx_string(name)}, &IImageFile2::{name}}}," for name in model.saves],
        "};",
        "",
        "// put is null for a read-only property.",
        "template <typename Value>",
        "struct Property {",
        "    const char* name;",
        "    HRESULT (STDMETHODCALLTYPE IImageFile2::*get)(Value*);",
        "    HRESULT (STDMETHODCALLTYPE IImageFile2::*put)(Value);",
        "};",
    ]
    for idl_type, (cxx_type, table, _) in PROPERTY_TYPES.items():
        rows = [f"    {{{cxx_string(name)}, &IImageFile2::get_{name}, "
                f"{'&IImageFile2::put_' + name if found['put'] else 'nullptr'}}},"
                for name, found in model.properties.items() if found["type"] == idl_type]
        out += [f"inline constexpr Property<{cxx_type}> {table}[] = {{", *rows, "};"]
    unknown = {found["type"] for found in model.properties.values()} - set(PROPERTY_TYPES)
    if unknown:
        fail(f"no binding for properties of type {', '.join(sorted(unknown))}")
    return out + [""]


def python_tables(model):
    writers = [{"format": w.format, "extensions": list(w.extensions), "member": w.member, "alpha": w.alpha,
                "metadata": w.metadata, "pages": w.pages} for w in model.writers]
    numbers = {row["option"].keyword: {"property": row["option"].properties[0], "minimum": row["option"].minimum,
                                       "maximum": row["option"].maximum, "names": dict(row["option"].names),
                                       "accepted": row["accepted"], "switch": row["type"] == "VARIANT_BOOL",
                                       "caller": row["option"].caller}
               for row in model.numbers if row["option"].keyword}
    texts = {row["option"].keyword: row["option"].properties[0] for row in model.texts if row["option"].keyword}
    resolutions = {row["option"].keyword: {"properties": tuple(row["option"].properties),
                                           "minimum": row["option"].minimum, "maximum": row["option"].maximum}
                   for row in model.resolutions if row["option"].keyword}
    return "\n".join([
        '"""The writers and save options of the component (generated from its tables and IDL)."""',
        "",
        f"WRITERS = {writers!r}",
        f"NUMBER_OPTIONS = {numbers!r}",
        f"TEXT_OPTIONS = {texts!r}",
        f"RESOLUTION_OPTIONS = {resolutions!r}",
        "",
    ])


def stub(model, template):
    def indented(match, lines):
        return "\n".join(match.group(1) + line for line in lines)

    def docstring(match):
        name = match.group(1)
        if name not in model.help:
            fail(f"the stub asks for the help of {name}, which the IDL does not declare")
        return '"""' + model.help[name] + '"""'

    saves = [line for name in model.saves for line in (
        f"def {name}(self, image: ImageArray, path: _Path) -> bool:", f'    """{model.help[name]}"""')]
    members = [line for name, found in model.properties.items() for line in (
        f"{name}: {PROPERTY_TYPES[found['type']][2]}", f'"""{found["help"]}"""')]
    # Keyword parameters, for the signature of each function that takes options.
    options = [f"{row['option'].keyword}: {'int | str' if row['option'].names else 'int'} = ...,"
               for row in model.numbers if row["option"].keyword]
    options += [f"{row['option'].keyword}: str = ...," for row in model.texts if row["option"].keyword]
    options += [f"{row['option'].keyword}: float | tuple[float, float] = ...,"
                for row in model.resolutions if row["option"].keyword]
    text = re.sub(r'"""@(\w+)@"""', docstring, template)
    for marker, lines in (("SAVE_MEMBERS", saves), ("PROPERTIES", members), ("OPTIONS", options)):
        text, count = re.subn(rf"^([ \t]*)@{marker}@$", lambda m, lines=lines: indented(m, lines), text, flags=re.M)
        if count == 0:
            fail(f"the stub template must hold an @{marker}@ line")
    return text


def main():
    arguments = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    arguments.add_argument("idl")
    arguments.add_argument("tables")
    arguments.add_argument("--header")
    arguments.add_argument("--python")
    arguments.add_argument("--stub", nargs=2, metavar=("TEMPLATE", "OUT"))
    given = arguments.parse_args()
    model = Model(load_tables(given.tables), interface_members(pathlib.Path(given.idl).read_text(encoding="utf-8")))
    if given.header:
        pathlib.Path(given.header).write_text(header(model), encoding="utf-8")
    if given.python:
        pathlib.Path(given.python).write_text(python_tables(model), encoding="utf-8")
    if given.stub:
        template = pathlib.Path(given.stub[0]).read_text(encoding="utf-8")
        pathlib.Path(given.stub[1]).write_text(stub(model, template), encoding="utf-8")


if __name__ == "__main__":
    main()
