"""orvik.load, save, info and convert: pictures top row first, RGBA, options by keyword,
failures raised as OSError with their reason; and the type stubs against the module."""

import ast
import json
import os
import pathlib
import subprocess

import numpy as np
import pytest
from PIL import Image

import orvik
from support import as_image_array, picture, pillow_rgba


def test_load_gives_rgba_top_down_like_pillow(tmp_path):
    for height in (20, 21):  # an odd height has a middle row that stays in place
        rgba = picture(31, height)
        path = tmp_path / f"p{height}.png"
        Image.fromarray(rgba).save(path)
        loaded = orvik.load(path)
        assert loaded.shape == (height, 31, 4) and loaded.dtype == np.uint8
        np.testing.assert_array_equal(loaded, rgba)


def test_load_picks_frames(corpus):
    path = corpus / "tiff" / "multipage.tiff"
    with Image.open(path) as tiff:
        tiff.seek(1)
        second = np.asarray(tiff.convert("RGBA"))
    np.testing.assert_array_equal(orvik.load(path, frame=1), second)


@pytest.mark.parametrize(
    "channels, expected",
    [
        (1, lambda p: np.dstack([p[..., 0]] * 3 + [np.full(p.shape[:2], 255, np.uint8)])),
        (2, lambda p: np.dstack([p[..., 0]] * 3 + [p[..., 1]])),
        (3, lambda p: np.dstack([p[..., :3], np.full(p.shape[:2], 255, np.uint8)])),
        (4, lambda p: p),
    ],
)
def test_save_takes_grey_grey_alpha_rgb_and_rgba(tmp_path, channels, expected):
    source = picture(17, 9, channels=channels)
    path = tmp_path / "out.tga"  # the TGA writer keeps alpha
    orvik.save(source, path)
    np.testing.assert_array_equal(pillow_rgba(path), expected(source))
    if channels == 1:
        orvik.save(source[..., 0], tmp_path / "flat.tga")
        assert (tmp_path / "flat.tga").read_bytes() == path.read_bytes()


def test_save_chooses_the_writer_by_extension(tmp_path):
    source = picture(16, 12, channels=3)
    formats = {".bmp": "BMP", ".PNG": "PNG", ".jpeg": "JPEG", ".tiff": "TIFF", ".gif": "GIF", ".pcx": "PCX"}
    formats.update({".sun": "SUN", ".j2k": "JPEG2000"})
    for extension, pillow_format in formats.items():
        path = tmp_path / ("picture" + extension)
        orvik.save(source, path)
        with Image.open(path) as image:
            assert image.format == pillow_format, extension
            assert image.size == (16, 12)


def test_save_options_and_a_fresh_start_every_call(tmp_path):
    source = picture(32, 24, channels=3)
    orvik.save(source, tmp_path / "small.jpg", jpeg_quality=5)
    orvik.save(source, tmp_path / "default.jpg")
    assert (tmp_path / "small.jpg").stat().st_size < (tmp_path / "default.jpg").stat().st_size

    orvik.save(source, tmp_path / "tagged.png", title="T", author="A", dpi=(150, 300))
    with Image.open(tmp_path / "tagged.png") as png:
        assert (png.info["Title"], png.info["Author"]) == ("T", "A")
        assert [round(d) for d in png.info["dpi"]] == [150, 300]
    # The next save on this thread does not inherit the last one's options.
    orvik.save(source, tmp_path / "plain.png")
    with Image.open(tmp_path / "plain.png") as png:
        assert "Title" not in png.info and [round(d) for d in png.info["dpi"]] == [96, 96]


def test_info_tells_size_frames_and_metadata(tmp_path, corpus):
    orvik.save(picture(40, 30, channels=3), tmp_path / "t.tif", title="Tiff title", model="M-1", dpi=72)
    details = orvik.info(tmp_path / "t.tif")
    assert (details["width"], details["height"], details["frames"]) == (40, 30, 1)
    assert (details["title"], details["model"], details["author"]) == ("Tiff title", "M-1", "")
    assert (details["horizontal_resolution"], details["vertical_resolution"]) == (72.0, 72.0)
    assert orvik.info(corpus / "gif" / "dispose_bgnd.gif")["frames"] == 5
    # A file that carries no metadata shows none, whatever the thread loaded before.
    pcx = orvik.info(corpus / "pcx" / "made_hopper_24bit.pcx")
    assert pcx["title"] == "" and pcx["model"] == ""


def test_convert_carries_metadata_and_options_like_the_cli(tmp_path, imagefile_cli):
    orvik.save(picture(20, 10, channels=3), tmp_path / "in.png", title="kept", author="replaced")
    orvik.convert(tmp_path / "in.png", tmp_path / "py.tif", author="new", jpeg_quality=50)
    imagefile_cli("convert", tmp_path / "in.png", tmp_path / "cli.tif", "--author", "new", "--jpeg-quality", "50")
    assert (tmp_path / "py.tif").read_bytes() == (tmp_path / "cli.tif").read_bytes()
    details = orvik.info(tmp_path / "py.tif")
    assert (details["title"], details["author"]) == ("kept", "new")


def test_metadata_is_kept_unless_asked_not_to(tmp_path, corpus):
    source = corpus / "icc" / "paris_exif_xmp_icc.jpg"
    with Image.open(source) as original:
        profile = original.info["icc_profile"]

    def profile_of(path):
        with Image.open(path) as image:
            return image.info.get("icc_profile")

    orvik.convert(source, tmp_path / "kept.png")
    orvik.convert(source, tmp_path / "stripped.png", keep_metadata=False)
    assert profile_of(tmp_path / "kept.png") == profile
    assert profile_of(tmp_path / "stripped.png") is None
    # A load keeps it for this thread's next save, unless either says otherwise.
    picture_of_source = orvik.load(source)
    orvik.save(picture_of_source, tmp_path / "saved.png")
    orvik.save(picture_of_source, tmp_path / "saved_plain.png", keep_metadata=False)
    assert profile_of(tmp_path / "saved.png") == profile
    assert profile_of(tmp_path / "saved_plain.png") is None
    orvik.load(source, keep_metadata=False)
    orvik.save(picture_of_source, tmp_path / "not_kept.png")
    assert profile_of(tmp_path / "not_kept.png") is None


def test_failures_raise_with_the_components_reason(tmp_path, corpus):
    inputs = tmp_path / "inputs"
    inputs.mkdir()
    (inputs / "junk.png").write_bytes(b"j" * 300)
    (inputs / "a file").write_bytes(b"")
    (tmp_path / "a folder.png").mkdir()
    broken = corpus / "broken" / "bmp" / "shortfile.bmp"
    # The call, and what its OSError says after "cannot load/save <path>: ".
    cases = [
        (lambda: orvik.load(inputs / "junk.png"), "no reader recognises this file"),
        (lambda: orvik.load(broken), "truncated: 273 of 1,086 bytes"),
        (lambda: orvik.info(broken), "truncated: 273 of 1,086 bytes"),
        (lambda: orvik.convert(broken, tmp_path / "out.png"), "truncated: 273 of 1,086 bytes"),
        (lambda: orvik.load(corpus / "tiff" / "multipage.tiff", frame=9), r"frame 9 does not exist \(3 frames\)"),
        (lambda: orvik.save(picture(4, 4), tmp_path / "a folder.png"), "a folder, not a file name"),
        (lambda: orvik.save(picture(4, 4), inputs / "a file" / "x.png"), "no such folder: .*a file"),
    ]
    if os.path.isdir("/sys/kernel"):  # even root may not create files there
        cases.append((lambda: orvik.save(picture(4, 4), "/sys/kernel/x.png"), "permission denied"))
    for call, reason in cases:
        with pytest.raises(OSError, match=r"^cannot (load|save) .*: " + reason + "$") as raised:
            call()
        assert not isinstance(raised.value, FileNotFoundError), reason

    with pytest.raises(FileNotFoundError, match="no such file") as missing:
        orvik.load(tmp_path / "nothing.png")
    assert missing.value.filename == str(tmp_path / "nothing.png")
    with pytest.raises(FileNotFoundError, match="no such folder") as no_folder:
        orvik.save(picture(4, 4), tmp_path / "no-folder" / "x.png")
    assert no_folder.value.filename == str(tmp_path / "no-folder")

    # What the helpers refuse before the component sees it.
    with pytest.raises(ValueError, match="unknown output type"):
        orvik.save(picture(4, 4), tmp_path / "x.xyz")
    with pytest.raises(TypeError, match="unknown option 'quality'"):
        orvik.save(picture(4, 4), tmp_path / "x.jpg", quality=3)
    with pytest.raises(ValueError, match="dpi"):
        orvik.save(picture(4, 4), tmp_path / "x.png", dpi=0)
    with pytest.raises(TypeError, match="picture is a uint8 array"):
        orvik.save(np.zeros((4, 4, 5), np.uint8), tmp_path / "x.png")
    assert sorted(os.listdir(tmp_path)) == ["a folder.png", "inputs"]


@pytest.mark.parametrize("options, message", [
    ({"jpeg_quality": 150}, "jpeg_quality wants 0..100, not 150"),
    ({"jpeg_quality": 101}, "jpeg_quality wants 0..100, not 101"),
    ({"jpeg_quality": -1000}, "jpeg_quality wants 0..100, not -1000"),
    ({"jpeg_quality": 7.5}, "jpeg_quality wants 0..100, not 7.5"),
    ({"bitmap_type": 99}, r"bitmap_type wants rgb32\|rgb24\|.*\|bw-dither\|0..6, not 99"),
    ({"tiff_compression": "zip"}, r"tiff_compression wants none\|lzw\|rle\|g3\|g4\|0..4, not 'zip'"),
    ({"tiff_compression": True}, "tiff_compression wants"),
    ({"dpi": 1e308}, r"dpi wants X or \(X, Y\), numbers from 1 to 1000000, not 1e\+308"),
    ({"dpi": (300, 0.5)}, r"dpi wants X or \(X, Y\), numbers from 1 to 1000000, not \(300, 0.5\)"),
    ({"dpi": float("nan")}, "dpi wants"),
])
def test_options_out_of_their_range_are_refused_as_the_cli_refuses_them(tmp_path, options, message):
    with pytest.raises(ValueError, match=message):
        orvik.save(picture(4, 4), tmp_path / "x.tif", **options)
    with pytest.raises(ValueError, match=message):
        orvik.convert(tmp_path / "missing.png", tmp_path / "y.tif", **options)
    assert os.listdir(tmp_path) == []


def test_option_values_by_name_as_the_cli_takes_them(tmp_path):
    orvik.save(picture(16, 8), tmp_path / "lzw.tif", tiff_compression="lzw")
    orvik.save(picture(16, 8), tmp_path / "grey.bmp", bitmap_type="grey-luminance")
    with Image.open(tmp_path / "lzw.tif") as tiff:
        assert tiff.info["compression"] == "tiff_lzw"
    with Image.open(tmp_path / "grey.bmp") as bmp:
        assert bmp.mode in ("L", "P")


def test_image_file_tells_the_reason_of_its_latest_failure(tmp_path):
    image_file = orvik.ImageFile()
    assert image_file.GetLastFailureReason() == ""
    assert image_file.LoadImage(str(tmp_path / "nothing.png")) is None
    assert image_file.GetLastFailureReason() == "no such file"
    assert image_file.SaveAsPng(as_image_array(picture(4, 4)), str(tmp_path / "fine.png"))
    assert image_file.GetLastFailureReason() == "no such file"  # a success keeps it
    assert orvik.ImageFile().GetLastFailureReason() == ""  # each object has its own


def test_file_names_that_are_not_utf8_reach_the_file_system_unchanged(tmp_path):
    # The helpers take such a name as os.fsdecode gives it (bytes are a file's contents).
    name = os.fsdecode(os.fsencode(tmp_path) + b"/caf\xe9 \xff.png")
    orvik.save(picture(8, 6), name)
    assert os.path.exists(os.fsencode(name))
    np.testing.assert_array_equal(orvik.load(name)[..., :3], picture(8, 6)[..., :3])
    assert orvik.info(name)["width"] == 8


def test_paths_holding_a_nul_raise_value_error_as_open_does(tmp_path):
    image_file = orvik.ImageFile()
    cut = str(tmp_path / "a")
    calls = [
        lambda: orvik.save(picture(4, 4), cut + "\0b.png"),
        lambda: image_file.LoadImage(os.fsencode(cut) + b"\0b.png"),
        lambda: orvik.info(cut + "\0b.png"),
        lambda: image_file.SaveAsPng(as_image_array(picture(4, 4)), cut + "\0b.png"),
        lambda: image_file.GetFrameCount(cut + "\0b.png"),
    ]
    for call in calls:
        with pytest.raises(ValueError, match="^embedded null character$"):
            call()
    assert os.listdir(tmp_path) == []


def _stub_class(tree: ast.Module, name: str) -> ast.ClassDef:
    return next(node for node in tree.body if isinstance(node, ast.ClassDef) and node.name == name)


def _stub_members(cls: ast.ClassDef) -> dict:
    """Member name -> the first line of its docstring in the stub."""
    members = {}
    body = cls.body
    for index, node in enumerate(body):
        if isinstance(node, ast.FunctionDef) and not node.name.startswith("_"):
            members[node.name] = ast.get_docstring(node)
        elif isinstance(node, ast.AnnAssign):
            following = body[index + 1] if index + 1 < len(body) else None
            text = following.value.value if isinstance(following, ast.Expr) else None
            members[node.target.id] = text
    return members


def test_type_stubs_match_the_module():
    stub = pathlib.Path(orvik.__file__).with_name("__init__.pyi")
    tree = ast.parse(stub.read_text())
    for class_name in ("ImageFile", "ImageArrayMemory", "Picture"):
        runtime = getattr(orvik, class_name)
        members = _stub_members(_stub_class(tree, class_name))
        public = {name for name in vars(runtime) if not name.startswith("_")}
        assert set(members) == public, class_name
        for name, doc in members.items():
            assert doc and doc in getattr(runtime, name).__doc__, f"{class_name}.{name}"
    functions = {node.name for node in tree.body if isinstance(node, ast.FunctionDef)}
    assert functions == {
        name
        for name, value in vars(orvik).items()
        if callable(value) and not isinstance(value, type) and not name.startswith("_")
    }
    assert set(orvik.__all__) == functions | {"ImageFile", "ImageArrayMemory", "Picture", "SAVE_METHODS", "OPTIONS"}


def test_info_reads_the_headers_under_the_keys_of_the_commands_json(tmp_path, corpus):
    path = corpus / "icc" / "paris_exif_xmp_icc.jpg"
    details = orvik.info(path)
    assert (details["format"], details["color_profile"]) == ("JPEG", "sRGB IEC61966-2.1")
    environment = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
    printed = subprocess.run(
        [os.environ["IMAGEFILE_CLI"], "info", "--json", path], capture_output=True, check=True, env=environment
    ).stdout
    (entry,) = json.loads(printed)
    del entry["path"]
    assert details == {key.replace("-", "_"): value for key, value in entry.items()}
    # Only the headers are read: the same file with its picture data overwritten still tells.
    spoiled = bytearray(path.read_bytes())
    scan = spoiled.index(b"\xff\xda")
    spoiled[scan + 20 : -2] = b"\x55" * (len(spoiled) - scan - 22)
    (tmp_path / "spoiled.jpg").write_bytes(spoiled)
    assert orvik.info(tmp_path / "spoiled.jpg") == details


def test_max_pixels_by_keyword_or_from_the_environment(tmp_path, monkeypatch):
    path = tmp_path / "p.png"
    orvik.save(picture(40, 30, channels=3), path)
    reason = r"40 x 30 pixels exceed the limit of 1000 pixels \(MaxPixels\)$"
    for call in (
        lambda: orvik.load(path, max_pixels=1000),
        lambda: orvik.info(path, max_pixels=1000),
        lambda: orvik.convert(path, tmp_path / "out.bmp", max_pixels=1000),
    ):
        with pytest.raises(OSError, match=reason):
            call()
    assert not (tmp_path / "out.bmp").exists()
    monkeypatch.setenv("ORVIK_MAX_PIXELS", "1000")
    with pytest.raises(OSError, match=reason):
        orvik.load(path)
    assert orvik.load(path, max_pixels=1200).shape == (30, 40, 4)  # the keyword wins
    monkeypatch.setenv("ORVIK_MAX_PIXELS", "many")
    with pytest.raises(ValueError, match="ORVIK_MAX_PIXELS"):
        orvik.info(path)
    monkeypatch.delenv("ORVIK_MAX_PIXELS")
    assert orvik.info(path)["width"] == 40  # the thread's object is back at the default
    for wrong in (0, 536870912, 2.5, True):
        with pytest.raises(ValueError, match="max_pixels"):
            orvik.load(path, max_pixels=wrong)


def test_image_file_reads_info_and_takes_max_pixels(tmp_path):
    path = tmp_path / "p.pcx"
    orvik.save(picture(40, 30), path)
    image_file = orvik.ImageFile()
    assert (image_file.InfoWidth, image_file.InfoFormat) == (0, "")
    assert image_file.ReadInfo(path)
    assert (image_file.InfoWidth, image_file.InfoHeight, image_file.InfoFrameCount) == (40, 30, 1)
    assert (image_file.InfoFormat, image_file.InfoBitsPerSample, image_file.InfoHasAlpha) == ("PCX", 8, False)
    with pytest.raises(AttributeError):
        image_file.InfoWidth = 3
    image_file.MaxPixels = 1000
    assert image_file.LoadImage(path) is None
    assert image_file.GetLastFailureReason() == "40 x 30 pixels exceed the limit of 1000 pixels (MaxPixels)"
    assert not image_file.ReadInfo(path) and image_file.InfoWidth == 0
    with pytest.raises(RuntimeError):
        image_file.MaxPixels = 0
