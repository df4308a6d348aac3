"""orvik.ImageFile as a caller of IImageFile sees it: saves read by Pillow, loads compared
with Pillow's reading, metafiles and picture objects read back, properties, frames, and
Image arrays over the component's memory."""

import csv
import gc
import os
import pathlib
import pydoc
import re
import subprocess

import numpy as np
import pytest
from PIL import Image

import orvik
from support import as_image_array, few_colours, mean_difference, picture, pillow_rgba

# Save member, extension, channels the file keeps, largest mean difference allowed, and
# the properties set first.
ROUND_TRIPS = [
    ("SaveAsBmp", ".bmp", 3, 0, {}),
    ("SaveAsPng", ".png", 3, 0, {}),
    ("SaveAsTiff", ".tif", 3, 0, {}),
    ("SaveAsTiff", ".tif", 3, 0, {"TiffCompression": 1}),
    ("SaveAsPcx", ".pcx", 3, 0, {}),
    ("SaveAsRas", ".ras", 3, 0, {}),
    ("SaveAsTga", ".tga", 4, 0, {}),
    ("SaveAsGif", ".gif", 3, 0, {}),
    ("SaveAsJpeg", ".jpg", 3, 4.0, {}),
    ("SaveAsJ2k", ".jp2", 3, 10.0, {}),
    ("SaveAsJ2k", ".jp2", 3, 0, {"JpegQuality": 100}),
]


@pytest.mark.parametrize("method, extension, kept, tolerance, properties", ROUND_TRIPS)
def test_round_trip_agrees_with_pillow(tmp_path, method, extension, kept, tolerance, properties):
    rgba = few_colours(37, 23) if method == "SaveAsGif" else picture(37, 23)
    if kept == 3:
        rgba = np.concatenate([rgba[..., :3], np.full((23, 37, 1), 255, np.uint8)], axis=2)
    image_file = orvik.ImageFile()
    for name, value in properties.items():
        setattr(image_file, name, value)
    path = tmp_path / f"round{extension}"
    assert getattr(image_file, method)(as_image_array(rgba), str(path))

    seen_by_pillow = pillow_rgba(path)
    assert seen_by_pillow.shape == (23, 37, 4)
    assert mean_difference(seen_by_pillow, rgba) <= tolerance
    if tolerance == 0:
        np.testing.assert_array_equal(seen_by_pillow, rgba)

    loaded = image_file.LoadImage(str(path))
    assert loaded is not None and loaded.shape == (23, 37, 4)
    # The two decoders of the same lossy file may round differently, by a step or so; the
    # own readers give alpha 255.
    colours = as_image_array(seen_by_pillow)[..., :3]
    assert mean_difference(loaded[..., :3], colours) <= (0 if tolerance == 0 else 1.5)
    assert (loaded[..., 3] == 255).all()


# Pillow reads WMF and EMF only on Windows; here the component plays them back itself.
@pytest.mark.parametrize("method, extension", [("SaveAsWmf", ".wmf"), ("SaveAsEmf", ".emf")])
def test_metafiles_play_back_to_the_saved_colours_opaque(tmp_path, method, extension):
    rgba = picture(37, 23)
    path = tmp_path / f"drawing{extension}"
    image_file = orvik.ImageFile()
    assert getattr(image_file, method)(as_image_array(rgba), str(path))
    assert image_file.GetFrameCount(str(path)) == 1
    np.testing.assert_array_equal(orvik.load(path), _opaque(rgba))
    # orvik.save finds the same writer by the extension.
    orvik.save(rgba, tmp_path / f"helper{extension}")
    assert (tmp_path / f"helper{extension}").read_bytes() == path.read_bytes()


def _opaque(pixels: np.ndarray) -> np.ndarray:
    opaque = pixels.copy()
    opaque[..., 3] = 255
    return opaque


def test_save_picture_then_load_picture_gives_the_colours_opaque():
    image = as_image_array(picture(40, 20))  # alphas vary: the picture drops them
    before = image.copy()
    gc.collect()
    held = orvik.live_pictures()
    image_file = orvik.ImageFile()

    made = image_file.SavePicture(image)
    assert isinstance(made, orvik.Picture) and made.Type == 1  # a bitmap
    assert made.Width > 0 and made.Width == pytest.approx(2 * made.Height, abs=1)  # HIMETRIC
    np.testing.assert_array_equal(image, before)
    for reader in (image_file, orvik.ImageFile()):
        loaded = reader.LoadPicture(made)
        assert isinstance(loaded.base, orvik.ImageArrayMemory)
        np.testing.assert_array_equal(loaded, _opaque(before))
    assert orvik.live_pictures() == held + 1

    del made
    gc.collect()
    assert orvik.live_pictures() == held
    np.testing.assert_array_equal(loaded, _opaque(before))  # the Image array owns its pixels


def test_picture_failures_give_none_and_hold_nothing():
    gc.collect()
    held = (orvik.live_pictures(), orvik.live_image_arrays())
    image_file = orvik.ImageFile()
    assert image_file.LoadPicture(None) is None
    with pytest.raises(TypeError, match=r"\(height, width, 4\)"):
        image_file.SavePicture(np.zeros((4, 5, 3), np.uint8))
    with pytest.raises(TypeError):
        image_file.LoadPicture(as_image_array(picture(4, 4)))
    gc.collect()
    assert (orvik.live_pictures(), orvik.live_image_arrays()) == held


def test_loads_agree_with_pillow_on_the_corpus(corpus):
    files = ["png/basn6a08.png", "png/basn0g04.png", "bmp/hopper.bmp", "tga/" + sorted(os.listdir(corpus / "tga"))[0]]
    files += ["tiff/" + name for name in sorted(os.listdir(corpus / "tiff")) if name.startswith("hopper")][:2]
    image_file = orvik.ImageFile()
    for name in files:
        loaded = image_file.LoadImage(str(corpus / name))
        assert loaded is not None, name
        np.testing.assert_array_equal(loaded, as_image_array(pillow_rgba(corpus / name)), err_msg=name)


def test_saves_refuse_what_is_not_a_picture(tmp_path):
    image_file = orvik.ImageFile()
    assert not image_file.SaveAsPng(as_image_array(picture(4, 4)), str(tmp_path / "no" / "such" / "folder.png"))
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize(
    "bad, described",
    [
        (np.zeros((4, 5, 3), np.uint8), "uint8 array of shape (4, 5, 3)"),
        (np.zeros((4, 5, 4), np.float32), "float32 array of shape (4, 5, 4)"),
        (np.zeros((4, 5), np.uint8), "uint8 array of shape (4, 5)"),
        ([[1, 2], [3, 4]], "int64 array of shape (2, 2)"),
    ],
)
def test_an_image_that_is_not_an_image_array_is_refused_naming_the_shape(tmp_path, bad, described):
    with pytest.raises(TypeError, match=r"\(height, width, 4\)") as raised:
        orvik.ImageFile().SaveAsPng(bad, str(tmp_path / "x.png"))
    assert described in str(raised.value)
    assert not os.listdir(tmp_path)


def test_strided_and_read_only_arrays_save_like_their_contiguous_copy(tmp_path):
    image = as_image_array(picture(20, 10))
    image_file = orvik.ImageFile()
    assert image_file.SaveAsPng(image, str(tmp_path / "plain.png"))
    wide = np.zeros((10, 40, 4), np.uint8)
    wide[:, ::2] = image
    assert image_file.SaveAsPng(wide[:, ::2], str(tmp_path / "strided.png"))
    frozen = np.frombuffer(image.tobytes(), np.uint8).reshape(image.shape)
    assert not frozen.flags.writeable
    assert image_file.SaveAsPng(frozen, str(tmp_path / "frozen.png"))
    plain = (tmp_path / "plain.png").read_bytes()
    assert (tmp_path / "strided.png").read_bytes() == plain
    assert (tmp_path / "frozen.png").read_bytes() == plain


def _base_chain_end(array):
    while isinstance(array, np.ndarray):
        array = array.base
    return array


def test_loaded_arrays_are_the_image_arrays_own_memory(tmp_path):
    path = tmp_path / "p.png"
    Image.fromarray(picture(30, 20)).save(path)
    gc.collect()
    before = orvik.live_image_arrays()
    image_file = orvik.ImageFile()

    image = image_file.LoadImage(str(path))
    memory = image.base
    assert isinstance(memory, orvik.ImageArrayMemory)
    assert memory.address == image.__array_interface__["data"][0]
    assert memory.size == image.nbytes == 30 * 20 * 4
    assert image.flags.c_contiguous and image.flags.writeable

    top_down_rgb = image[::-1, :, 2::-1]
    assert np.shares_memory(top_down_rgb, image)
    assert _base_chain_end(top_down_rgb) is memory
    np.testing.assert_array_equal(top_down_rgb, np.asarray(Image.open(path).convert("RGB")))

    helper_view = orvik.load(path)
    assert isinstance(_base_chain_end(helper_view), orvik.ImageArrayMemory)
    assert _base_chain_end(helper_view).address == helper_view.__array_interface__["data"][0]
    assert orvik.live_image_arrays() == before + 2

    del image, memory, helper_view
    gc.collect()
    assert orvik.live_image_arrays() == before + 1  # the view holds its Image array
    del top_down_rgb
    gc.collect()
    assert orvik.live_image_arrays() == before


def test_a_failed_load_returns_none_and_holds_nothing(tmp_path, corpus):
    gc.collect()
    before = orvik.live_image_arrays()
    image_file = orvik.ImageFile()
    assert image_file.LoadImage(str(tmp_path / "missing.png")) is None
    assert image_file.LoadImage(str(corpus / "broken" / "bmp" / "shortfile.bmp")) is None
    assert image_file.LoadFrame(str(corpus / "tiff" / "multipage.tiff"), 7) is None
    assert orvik.live_image_arrays() == before


# Property, value of a new object, another value to store.
PROPERTIES = [
    ("JpegQuality", 75, 150),
    ("TiffCompression", 0, 4),
    ("TiffMultipaged", False, True),
    ("KeepMetadata", False, True),
    ("BitmapType", 1, -3),
    ("InfoTitle", "", "Tïtle ✓"),
    ("InfoDescription", "", "line one\nline two"),
    ("InfoDateTime", "", "2026:12:24 03:00:00"),
    ("InfoAuthor", "", "An Author"),
    ("InfoCopyright", "", "(c) nobody"),
    ("InfoEquipmentType", "", "Maker"),
    ("InfoEquipmentModel", "", "Model 1"),
    ("InfoVerticalResolution", -1.0, 300.5),
    ("InfoHorizontalResolution", -1.0, 72.0),
    ("KeepAlpha", False, True),
    ("AutoOrient", False, True),
    ("PngCompression", -1, 6),
    ("Lossless", False, True),
    ("MaxPixels", 536870911, 100000000),
]


def test_properties_start_at_their_defaults_and_keep_what_is_stored():
    image_file = orvik.ImageFile()
    for name, default, value in PROPERTIES:
        assert getattr(image_file, name) == default, name
        setattr(image_file, name, value)
    for name, _, value in PROPERTIES:
        assert getattr(image_file, name) == value, name
    names = {name for name, _, _ in PROPERTIES}
    assert names == {name for name, member in vars(orvik.ImageFile).items() if isinstance(member, property) and member.fset}


def test_texts_end_at_a_nul_and_keep_none_and_lone_surrogates():
    image_file = orvik.ImageFile()
    image_file.InfoTitle = "before\0after"
    assert image_file.InfoTitle == "before"
    image_file.InfoAuthor = None
    assert image_file.InfoAuthor is None
    image_file.InfoCopyright = "caf\udce9"
    assert image_file.InfoCopyright == "caf\udce9"
    with pytest.raises(TypeError):
        image_file.InfoTitle = 5
    with pytest.raises(TypeError):
        image_file.JpegQuality = "high"


def test_saves_apply_the_options_and_metadata(tmp_path):
    image = as_image_array(picture(64, 48))
    image_file = orvik.ImageFile()
    sizes = {}
    for quality in (10, 95):
        image_file.JpegQuality = quality
        assert image_file.SaveAsJpeg(image, str(tmp_path / f"q{quality}.jpg"))
        sizes[quality] = (tmp_path / f"q{quality}.jpg").stat().st_size
    assert sizes[10] < sizes[95]

    image_file.BitmapType = 3
    assert image_file.SaveAsBmp(image, str(tmp_path / "grey.bmp"))
    grey = pillow_rgba(tmp_path / "grey.bmp")
    assert (grey[..., 0] == grey[..., 1]).all() and (grey[..., 1] == grey[..., 2]).all()

    image_file.InfoTitle = "A title"
    image_file.InfoAuthor = "Somebody"
    image_file.InfoHorizontalResolution = image_file.InfoVerticalResolution = 200.0
    assert image_file.SaveAsPng(image, str(tmp_path / "meta.png"))
    with Image.open(tmp_path / "meta.png") as png:
        assert png.info["Title"] == "A title" and png.info["Author"] == "Somebody"
        assert [round(d) for d in png.info["dpi"]] == [200, 200]

    reader = orvik.ImageFile()
    reader.InfoDescription = "left over"
    assert reader.LoadImage(str(tmp_path / "meta.png")) is not None
    assert (reader.InfoTitle, reader.InfoAuthor, reader.InfoDescription) == ("A title", "Somebody", "")


def test_multi_page_tiff_pages_and_frames(tmp_path):
    pages = [as_image_array(picture(24, 16, seed=seed)) for seed in range(3)]
    path = str(tmp_path / "pages.tif")
    image_file = orvik.ImageFile()
    image_file.TiffMultipaged = True
    assert image_file.SaveAsTiff(pages[0], path)
    assert image_file.SaveFrame(pages[1], False)
    assert image_file.SaveFrame(pages[2], True)
    assert not image_file.SaveFrame(pages[2], True)  # the document is finished

    assert image_file.GetFrameCount(path) == 3
    with Image.open(path) as tiff:
        assert tiff.n_frames == 3
    for index, page in enumerate(pages):
        frame = image_file.LoadFrame(path, index)
        np.testing.assert_array_equal(frame[..., :3], page[..., :3])
    assert image_file.LoadFrame(path, 3) is None


def test_frame_counts_of_the_corpus(corpus):
    image_file = orvik.ImageFile()
    with open(corpus / "MANIFEST.tsv", newline="") as manifest:
        rows = [row for row in csv.DictReader(manifest, delimiter="\t") if row["file"].split("/")[0] in ("gif", "tiff")]
    multi = [row for row in rows if row["expect"] == "load" and row["frames"] and int(row["frames"]) > 1]
    assert multi
    for row in multi:
        path = str(corpus / row["file"])
        count = image_file.GetFrameCount(path)
        assert count == int(row["frames"]), row["file"]
        first = image_file.LoadFrame(path, 0)
        assert first is not None and first.shape[:2] == (int(row["height"]), int(row["width"])), row["file"]
        assert image_file.LoadFrame(path, count - 1) is not None, row["file"]


def test_screenshot_of_a_virtual_display(monkeypatch):
    reader, writer = os.pipe()
    server = subprocess.Popen(
        # -noreset: a server that resets when a client leaves refuses the next one meanwhile.
        ["Xvfb", "-displayfd", str(writer), "-screen", "0", "64x48x24", "-nolisten", "tcp", "-noreset"],
        pass_fds=[writer],
        stderr=subprocess.DEVNULL,
    )
    os.close(writer)
    try:
        with os.fdopen(reader) as display_number:
            monkeypatch.setenv("DISPLAY", ":" + display_number.readline().strip())
        screen = orvik.ImageFile().LoadScreenshot()
        assert screen is not None and screen.shape == (48, 64, 4)
        assert (screen[..., 3] == 255).all()
    finally:
        server.terminate()
        server.wait()


def test_docstrings_are_the_interface_help_strings():
    idl = pathlib.Path(os.environ["ORVIK_IDL"]).read_text()
    help_strings = dict((name, text) for text, name in re.findall(r'helpstring\("([^"]*)"\)\]\s*HRESULT\s+(\w+)', idl))
    bound = {name for name in vars(orvik.ImageFile) if name[0].isupper()}
    assert set(help_strings) == bound - {"GetLastFailureReason"}  # a member of the diagnostics interface
    for name in help_strings:
        assert help_strings[name] in getattr(orvik.ImageFile, name).__doc__, name
    assert "Save image as Tiff file." in pydoc.render_doc(orvik.ImageFile.SaveAsTiff)
