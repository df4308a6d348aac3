#!/usr/bin/env python3
"""Generates the dispatch description of the Linux build from the module's IDL.

The IDL is the one description of IImageFile and IImageFile2: on Windows it becomes the
type library resource, here it becomes a TYPELIBDESCRIPTION (automation/type_description.h)
with one call per member that unpacks converted arguments into the interface method.

The public header's interfaces must list the same methods in the same order: their
virtual tables are the ones the type library describes.

Usage: generate_dispatch_description.py IDL HEADER OUTPUT
"""
import re
import sys

# IDL parameter type -> (variant form of the converted argument, how the call reads it).
PARAMETER_TYPES = {
    "BSTR": ("VT_BSTR", "{arg}.bstrVal"),
    "long": ("VT_I4", "{arg}.lVal"),
    "VARIANT_BOOL": ("VT_BOOL", "{arg}.boolVal"),
    "double": ("VT_R8", "{arg}.dblVal"),
    "IPictureDisp*": ("VT_DISPATCH", "static_cast<IPictureDisp*>({arg}.pdispVal)"),
    "IPictureDisp**": ("VT_DISPATCH | VT_BYREF", "reinterpret_cast<IPictureDisp**>({arg}.ppdispVal)"),
    "SAFEARRAY(unsigned char)*": ("VT_ARRAY | VT_UI1 | VT_BYREF", "{arg}.pparray"),
    "BSTR*": ("VT_BSTR | VT_BYREF", "{arg}.pbstrVal"),
    "long*": ("VT_I4 | VT_BYREF", "{arg}.plVal"),
    "VARIANT_BOOL*": ("VT_BOOL | VT_BYREF", "{arg}.pboolVal"),
    "double*": ("VT_R8 | VT_BYREF", "{arg}.pdblVal"),
}

PARAMETER_FLAGS = {"in": "PARAMFLAG_FIN", "out": "PARAMFLAG_FOUT", "retval": "PARAMFLAG_FRETVAL"}

INVOKE_KINDS = {"propget": ("INVOKE_PROPERTYGET", "get_"), "propput": ("INVOKE_PROPERTYPUT", "put_")}


def fail(message):
    sys.exit(f"generate_dispatch_description: {message}")


def split_top_level(text, separator=","):
    """Splits text at separators outside parentheses, brackets and quotes."""
    parts, depth, quoted, current = [], 0, False, []
    for c in text:
        if c == '"':
            quoted = not quoted
        elif not quoted and c in "([":
            depth += 1
        elif not quoted and c in ")]":
            depth -= 1
        if c == separator and depth == 0 and not quoted:
            parts.append("".join(current).strip())
            current = []
        else:
            current.append(c)
    if "".join(current).strip():
        parts.append("".join(current).strip())
    return parts


def attributes(text):
    """'id(1), helpstring("x")' -> {'id': '1', 'helpstring': 'x'}; bare words map to ''."""
    result = {}
    for item in split_top_level(text):
        match = re.fullmatch(r'(\w+)\s*(?:\((.*)\))?', item, re.S)
        if not match:
            fail(f"cannot read attribute {item!r}")
        value = match.group(2) or ""
        result[match.group(1)] = value.strip().strip('"')
    return result


def parse_parameter(text):
    match = re.fullmatch(r'\[([^\]]*)\]\s*(.+?)\s*(\w+)', text, re.S)
    if not match:
        fail(f"cannot read parameter {text!r}")
    flags = [f.strip() for f in match.group(1).split(",")]
    idl_type = re.sub(r"\s*\*", "*", match.group(2).strip())
    if idl_type not in PARAMETER_TYPES:
        fail(f"no variant form for parameter type {idl_type!r}")
    return {"name": match.group(3), "type": idl_type, "flags": flags}


def parse_members(body):
    members = []
    for match in re.finditer(r'\[([^\]]*(?:\([^)]*\)[^\]]*)*)\]\s*HRESULT\s+(\w+)\s*\((.*?)\)\s*;', body, re.S):
        attrs = attributes(match.group(1))
        members.append({
            "name": match.group(2),
            "memid": int(attrs["id"], 0),
            "kind": next((k for k in INVOKE_KINDS if k in attrs), "method"),
            "help": attrs.get("helpstring", ""),
            "parameters": [parse_parameter(p) for p in split_top_level(match.group(3))],
        })
    return members


def parse(idl):
    """The dual interfaces in declaration order (each derived from IDispatch or from the one
    before it), the library and its coclass."""
    idl = re.sub(r"//[^\n]*", "", idl)
    interfaces = []
    for match in re.finditer(r'\[([^\]]*)\]\s*interface\s+(\w+)\s*:\s*(\w+)\s*\{(.*?)\};', idl, re.S):
        base = match.group(3)
        if base != "IDispatch" and (not interfaces or interfaces[-1]["name"] != base):
            fail(f"interface {match.group(2)} must derive from IDispatch or the interface declared before it")
        interfaces.append({"name": match.group(2), "base": base, "attrs": attributes(match.group(1)),
                           "members": parse_members(match.group(4))})
    library = re.search(r'\[([^\]]*)\]\s*library\s+(\w+)\s*\{(.*)\};', idl, re.S)
    if not interfaces or not library:
        fail("no dual interface or library found")
    coclass = re.search(r'\[([^\]]*)\]\s*coclass\s+(\w+)\s*\{\s*\[default\]\s*interface\s+(\w+);', library.group(3), re.S)
    if not coclass or coclass.group(3) != interfaces[-1]["name"]:
        fail("the coclass must have the last interface as its default")
    return {
        "interfaces": interfaces,
        "library": {"name": library.group(2), "attrs": attributes(library.group(1))},
        "coclass": {"name": coclass.group(2), "attrs": attributes(coclass.group(1))},
    }


def guid_initializer(text):
    parts = text.split("-")
    if len(parts) != 5:
        fail(f"not a GUID: {text}")
    tail = parts[3] + parts[4]
    data4 = ", ".join(f"0x{tail[i:i + 2]}" for i in range(0, 16, 2))
    return f"{{0x{parts[0]}, 0x{parts[1]}, 0x{parts[2]}, {{{data4}}}}}"


def literal(text):
    return 'u"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def interface_flags(attrs):
    flags = ["TYPEFLAG_FDISPATCHABLE"]
    flags += [flag for key, flag in (("dual", "TYPEFLAG_FDUAL"), ("nonextensible", "TYPEFLAG_FNONEXTENSIBLE"),
                                     ("oleautomation", "TYPEFLAG_FOLEAUTOMATION")) if key in attrs]
    return " | ".join(flags)


def generate_calls(interface, out):
    """One call and one parameter table per member the interface declares itself."""
    for member in interface["members"]:
        kind, prefix = INVOKE_KINDS.get(member["kind"], ("INVOKE_FUNC", ""))
        member["symbol"] = f"{interface['name']}_{member['name']}_{member['memid']}_{kind}"
        member["invoke_kind"] = kind
        arguments = ", ".join(PARAMETER_TYPES[p["type"]][1].format(arg=f"a[{i}]")
                              for i, p in enumerate(member["parameters"]))
        out += [f"inline HRESULT Call_{member['symbol']}(void* instance, VARIANTARG* a)",
                "{",
                f"    return static_cast<{interface['name']}*>(instance)->{prefix}{member['name']}({arguments});",
                "}",
                f"inline constexpr PARAMETERDESCRIPTION kParameters_{member['symbol']}[] = {{"]
        for p in member["parameters"]:
            flags = " | ".join(PARAMETER_FLAGS[f] for f in p["flags"])
            out.append(f"    {{{literal(p['name'])}, {PARAMETER_TYPES[p['type']][0]}, {flags}}},")
        out += ["};", ""]


def generate_interface(interface, inherited, out):
    """The dispatch view of a dual interface lists its base's members before its own."""
    name = interface["name"]
    out.append(f"inline constexpr MEMBERDESCRIPTION kMembers_{name}[] = {{")
    for member in inherited + interface["members"]:
        out.append(f"    {{{literal(member['name'])}, {member['memid']}, {member['invoke_kind']}, "
                   f"kParameters_{member['symbol']}, {len(member['parameters'])}, {literal(member['help'])}, "
                   f"Call_{member['symbol']}}},")
    out += [
        "};",
        f"inline constexpr INTERFACEDESCRIPTION kInterface_{name} = {{{literal(name)}, "
        f"{guid_initializer(interface['attrs']['uuid'])},",
        f"    {literal(interface['attrs'].get('helpstring', ''))}, {interface_flags(interface['attrs'])}, "
        f"kMembers_{name}, static_cast<UINT>(sizeof kMembers_{name} / sizeof kMembers_{name}[0])}};",
        f"static_assert(SameGuid(kInterface_{name}.iid, IID_{name}));",
        "",
    ]


def generate(model):
    interfaces, library, coclass = model["interfaces"], model["library"], model["coclass"]
    out = [
        "// Generated from component/imagefile.idl by component/generate_dispatch_description.py.",
        "#pragma once",
        "",
        '#include "automation/type_description.h"',
        '#include "ole/ole.h"',  # the picture parameters are cast to IPictureDisp
        '#include "orvik/imagefile.h"',
        "",
        "namespace orvik::generated {",
        "",
        "constexpr bool SameGuid(const GUID& a, const GUID& b)",
        "{",
        "    for (int i = 0; i < 8; ++i)",
        "        if (a.Data4[i] != b.Data4[i])",
        "            return false;",
        "    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3;",
        "}",
        "",
    ]
    inherited = []
    for interface in interfaces:
        generate_calls(interface, out)
        generate_interface(interface, inherited, out)
        inherited = inherited + interface["members"]
    names = ", ".join(f"&kInterface_{i['name']}" for i in interfaces)
    default = interfaces[-1]["name"]
    major, _, minor = library["attrs"]["version"].partition(".")
    out += [
        f"inline constexpr const INTERFACEDESCRIPTION* kInterfaces[] = {{{names}}};",
        f"inline constexpr COCLASSDESCRIPTION kCoclass = {{{literal(coclass['name'])}, "
        f"{guid_initializer(coclass['attrs']['uuid'])},",
        f"    {literal(coclass['attrs'].get('helpstring', ''))}, "
        f"{'0' if 'noncreatable' in coclass['attrs'] else 'TYPEFLAG_FCANCREATE'}, &kInterface_{default}}};",
        f"inline constexpr TYPELIBDESCRIPTION kTypeLibrary = {{{literal(library['name'])}, "
        f"{guid_initializer(library['attrs']['uuid'])},",
        f"    {literal(library['attrs'].get('helpstring', ''))}, {int(major)}, {int(minor or 0)}, "
        f"{library['attrs'].get('lcid', '0')}, kInterfaces, {len(interfaces)}, &kCoclass}};",
        "",
        "// The public header's identifiers are the IDL's.",
        f"static_assert(SameGuid(kCoclass.clsid, CLSID_{coclass['name']}));",
        f"static_assert(SameGuid(kTypeLibrary.libid, LIBID_{library['name']}));",
        "",
        "} // namespace orvik::generated",
        "",
    ]
    return "\n".join(out)


def method_name(member):
    return INVOKE_KINDS.get(member["kind"], ("", ""))[1] + member["name"]


def check_header_order(model, header):
    """Each interface's methods in the public header, in order, against the IDL's."""
    for interface in model["interfaces"]:
        body = re.search(r"struct\s+" + interface["name"] + r"\s*:\s*" + interface["base"] + r"\s*\{(.*?)\};",
                         header, re.S)
        if not body:
            fail(f"no {interface['name']} : {interface['base']} in the public header")
        declared = re.findall(r"virtual\s+HRESULT\s+STDMETHODCALLTYPE\s+(\w+)\s*\(", body.group(1))
        described = [method_name(m) for m in interface["members"]]
        for index in range(max(len(declared), len(described))):
            in_header = declared[index] if index < len(declared) else "(none)"
            in_idl = described[index] if index < len(described) else "(none)"
            if in_header != in_idl:
                fail(f"method {index} of {interface['name']} is {in_header} in the public header, {in_idl} in the IDL")


def main():
    if len(sys.argv) != 4:
        fail("usage: generate_dispatch_description.py IDL HEADER OUTPUT")
    with open(sys.argv[1], encoding="utf-8") as source:
        model = parse(source.read())
    with open(sys.argv[2], encoding="utf-8") as header:
        check_header_order(model, header.read())
    with open(sys.argv[3], "w", encoding="utf-8") as target:
        target.write(generate(model))


if __name__ == "__main__":
    main()
