"""The table generator refuses rows the IDL cannot serve, and binds what the IDL adds."""

import pathlib
import sys
import types

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "component"))
import generate_save_tables as generator  # noqa: E402
import save_tables  # noqa: E402

IDL = """
[object, uuid(87682699-4637-4B25-9779-7792DB5B55BE), dual]
interface IImageFile : IDispatch
{
    [id(52), helpstring("Save image as Jpeg file.")]
    HRESULT SaveAsJpeg([in] SAFEARRAY(unsigned char)* Image, [in] BSTR Path, [out, retval] VARIANT_BOOL* Success);
    [propget, id(101), helpstring("Quality.")]
    HRESULT JpegQuality([out, retval] long* Quality);
    [propput, id(101), helpstring("Quality.")]
    HRESULT JpegQuality([in] long Quality);
    [propget, id(2001), helpstring("Width from the header.")]
    HRESULT InfoWidth([out, retval] long* Width);
};
[uuid(FA6B01BF-9C40-418F-B9F2-E575214D2F37), version(1.1)]
library L { [uuid(7DFC82E5-3186-4A11-942D-725540737B0E)] coclass C { [default] interface IImageFile; }; };
"""

JPEG = save_tables.Writer("JPEG", ["jpg"], "SaveAsJpeg", alpha=False, metadata=True, pages=False)
QUALITY = save_tables.Option("jpeg_quality", ["JpegQuality"], "-q", "quality", minimum=0, maximum=100, default=75,
                             writers=["JPEG"])


def model(writers=(JPEG,), options=(QUALITY,)):
    tables = types.SimpleNamespace(WRITERS=list(writers), OPTIONS=list(options), METADATA=save_tables.METADATA)
    return generator.Model(tables, generator.interface_members(IDL))


@pytest.mark.parametrize("writers, options, message", [
    ([JPEG._replace(member="SaveAsWebp")], [QUALITY], "SaveAsWebp is no save member"),
    ([JPEG], [QUALITY._replace(properties=["InfoWidth"])], "InfoWidth, which is no property the IDL lets"),
    ([JPEG], [QUALITY._replace(properties=["JpegLevel"])], "JpegLevel, which is no property"),
    ([JPEG], [QUALITY._replace(writers=["PNG"])], "names no writer 'PNG'"),
])
def test_rows_the_idl_cannot_serve_are_refused(writers, options, message):
    with pytest.raises(SystemExit, match=message):
        model(writers, options)


def test_read_only_properties_are_bound_without_a_put():
    header = generator.header(model())
    assert '{"InfoWidth", &IImageFile2::get_InfoWidth, nullptr},' in header
    assert '{"JpegQuality", &IImageFile2::get_JpegQuality, &IImageFile2::put_JpegQuality},' in header
    stub = generator.stub(model(), '    """@SaveAsJpeg@"""\n    @SAVE_MEMBERS@\n    @PROPERTIES@\n    @OPTIONS@\n')
    assert '    InfoWidth: int\n    """Width from the header."""' in stub
    assert "    jpeg_quality: int = ...,\n" in stub  # a keyword parameter of the helpers


def test_the_project_tables_match_the_project_idl():
    idl = (pathlib.Path(__file__).resolve().parents[2] / "component" / "imagefile.idl").read_text()
    built = generator.Model(save_tables, generator.interface_members(idl))
    assert [w.member for w in built.writers] == [m for m in built.saves if m != "Save"]
