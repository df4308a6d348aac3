"""orvik.load, info, save and convert with bytes and binary file objects in place of paths,
and the namespace the package shows."""

import io
import os
import tempfile
import types

import numpy as np
import pytest

import orvik
from support import picture


@pytest.fixture
def temporary_folder(tmp_path, monkeypatch):
    """The system's temporary folder for tempfile, empty at the start."""
    folder = tmp_path / "temporary"
    folder.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(folder))
    return folder


@pytest.mark.parametrize("name, frame", [("tiff/multipage.tiff", 1), ("icc/paris_exif_xmp_icc.jpg", 0)])
def test_bytes_and_file_objects_load_as_the_path_does(corpus, temporary_folder, name, frame):
    path = corpus / name
    contents = path.read_bytes()
    expected = orvik.load(path, frame=frame)
    with open(path, "rb") as opened:
        sources = {"bytes": contents, "bytearray": bytearray(contents), "BytesIO": io.BytesIO(contents),
                   "open file": opened}
        for kind, source in sources.items():
            np.testing.assert_array_equal(orvik.load(source, frame=frame), expected, err_msg=kind)
    assert orvik.info(contents) == orvik.info(io.BytesIO(contents)) == orvik.info(path)
    assert os.listdir(temporary_folder) == []


def test_saves_to_file_objects_give_the_bytes_of_a_path(tmp_path, temporary_folder):
    source = picture(24, 16, channels=3)
    for format in ("png", ".JPG", "tif"):
        path = tmp_path / ("picture." + format.strip(".").lower())
        orvik.save(source, path, jpeg_quality=60)
        buffer = io.BytesIO()
        orvik.save(source, buffer, format=format, jpeg_quality=60)
        assert buffer.getvalue() == path.read_bytes(), format
    # An open file's name tells the writer; format= overrides a path's extension.
    with open(tmp_path / "named.png", "wb") as named:
        orvik.save(source, named)
    orvik.save(source, tmp_path / "picture.bin", format="png")
    png = (tmp_path / "picture.png").read_bytes()
    assert (tmp_path / "named.png").read_bytes() == (tmp_path / "picture.bin").read_bytes() == png

    orvik.convert(tmp_path / "picture.png", tmp_path / "converted.gif", title="T")
    buffer = io.BytesIO()
    assert orvik.convert(io.BytesIO(png), buffer, format="gif", title="T") is buffer
    assert buffer.getvalue() == (tmp_path / "converted.gif").read_bytes()
    assert os.listdir(temporary_folder) == []


class _WriteWatcher(io.BytesIO):
    """A target that notes what the temporary folder holds while it is written, or fails."""

    def __init__(self, folder, fail=False):
        super().__init__()
        self.folder, self.fail, self.seen = folder, fail, None

    def write(self, data):
        self.seen = os.listdir(self.folder)
        if self.fail:
            raise OSError("the disk is full")
        return super().write(data)


def test_the_temporary_files_are_gone_after_success_and_failure(temporary_folder):
    written = _WriteWatcher(temporary_folder)
    orvik.save(picture(8, 8), written, format="bmp")
    assert written.seen and os.listdir(temporary_folder) == []  # it was there while needed
    failing = _WriteWatcher(temporary_folder, fail=True)
    with pytest.raises(OSError, match="the disk is full"):
        orvik.save(picture(8, 8), failing, format="bmp")
    assert failing.seen and os.listdir(temporary_folder) == []
    with pytest.raises(OSError):
        orvik.load(b"junk" * 100)
    with pytest.raises(OSError):
        orvik.convert(b"junk" * 100, io.BytesIO(), format="png")
    assert os.listdir(temporary_folder) == []


def test_failures_name_the_kind_of_source_without_its_contents(tmp_path):
    junk = b"junk" * 100
    cases = [
        (lambda: orvik.load(junk), "load <bytes>"),
        (lambda: orvik.info(memoryview(junk)), "load <bytes>"),
        (lambda: orvik.load(io.BytesIO(junk)), "load <file object>"),
        (lambda: orvik.convert(junk, io.BytesIO(), format="png"), "load <bytes>"),
    ]
    for call, what in cases:
        with pytest.raises(OSError, match=f"^cannot {what}: no reader recognises this file$") as raised:
            call()
        assert not isinstance(raised.value, FileNotFoundError) and "junk" not in str(raised.value)

    with pytest.raises(ValueError, match="without a file name needs format="):
        orvik.save(picture(4, 4), io.BytesIO())
    with pytest.raises(ValueError, match="unknown output type 'xyz'"):
        orvik.save(picture(4, 4), io.BytesIO(), format="xyz")
    (tmp_path / "text.png").write_bytes(junk)
    with open(tmp_path / "text.png") as text, pytest.raises(TypeError, match="open it in binary mode"):
        orvik.load(text)
    for call in (lambda: orvik.load(12), lambda: orvik.save(picture(4, 4), object(), format="png")):
        with pytest.raises(TypeError, match="a path, bytes or a binary file object|a path or a binary file object"):
            call()


def test_the_namespace_shows_only_the_public_api():
    import orvik.dask  # noqa: F401  (a public submodule, once imported)

    public = {name for name in dir(orvik) if not name.startswith("_")}
    assert public == set(orvik.__all__) | {"dask"}
    assert [name for name in public if isinstance(getattr(orvik, name), types.ModuleType)] == ["dask"]
