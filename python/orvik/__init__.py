"""orvik: the Orvik ImageFile component for Python.

``ImageFile`` carries the component's members under their own names. Its Image arrays are
numpy uint8 arrays of shape (height, width, 4): blue, green, red, alpha, row 0 at the
bottom, over the component's own memory. Loads and saves release the GIL, so threads
convert in parallel, each with an ImageFile of its own.

``load``, ``save``, ``info`` and ``convert`` are the Pythonic way in: pictures top row
first, RGBA, and OSError (FileNotFoundError for a missing file) with the component's reason
when something fails. They keep one ImageFile per thread themselves. ``orvik.dask``
spreads conversions over a Dask cluster.
"""

import contextlib as _contextlib
import errno as _errno
import importlib as _importlib
import os as _os
import tempfile as _tempfile
import threading as _threading

from . import _save_tables as _tables
from ._orvik import (
    ImageArrayMemory,
    ImageFile,
    Picture,
    image_array_from_picture,
    live_image_arrays,
    live_pictures,
    to_rgba_top_down,
)
from ._version import __version__

__all__ = [
    "ImageFile",
    "ImageArrayMemory",
    "Picture",
    "SAVE_METHODS",
    "OPTIONS",
    "load",
    "save",
    "info",
    "convert",
    "image_array_from_picture",
    "to_rgba_top_down",
    "live_image_arrays",
    "live_pictures",
]

# The save member for each output type, by extension: the component's writers (save and
# convert reach them through ImageFile.Save).
SAVE_METHODS = {
    "." + extension: writer["member"] for writer in _tables.WRITERS for extension in writer["extensions"]
}

# Keyword options of save and convert, and the property each sets (the imagefile command's
# options); dpi=X or dpi=(X, Y) sets both resolutions.
OPTIONS = {
    **{key: rule["property"] for key, rule in _tables.NUMBER_OPTIONS.items()},
    **_tables.TEXT_OPTIONS,
}

_TEXTS = list(_tables.TEXT_OPTIONS)

# The settable ones: what ReadInfo found is read only.
_PROPERTIES = [name for name, member in vars(ImageFile).items() if isinstance(member, property) and member.fset]


def _new_object_values() -> dict:
    fresh = ImageFile()
    return {name: getattr(fresh, name) for name in _PROPERTIES}


# Every helper call starts from these, whatever the thread's object did before.
_DEFAULTS = _new_object_values()

_local = _threading.local()


def _image_file() -> ImageFile:
    """This thread's ImageFile (objects are apartment-threaded: one per thread)."""
    image_file = getattr(_local, "image_file", None)
    if image_file is None:
        image_file = _local.image_file = ImageFile()
    return image_file


def _failure(image_file: ImageFile, action: str, path, shown: str | None = None) -> OSError:
    """The exception for a failed load or save, with the reason the object gives: every
    helper's exceptions come from here. ``shown`` names a source or target that went through
    a temporary file (which is never missing), in place of that file."""
    reason = image_file.GetLastFailureReason() or f"the {action} failed"
    if shown is not None:
        return OSError(f"cannot {action} {shown}: {reason}")
    path = _os.fsdecode(path)
    message = f"cannot {action} {path}: {reason}"
    missing = path if action == "load" else _os.path.dirname(path) or "."
    if not _os.path.exists(missing):
        return FileNotFoundError(_errno.ENOENT, message, missing)
    return OSError(message)


def _is_path(place) -> bool:
    # Bytes are a file's contents, not its name: os.fsdecode gives a str for any name.
    return isinstance(place, (str, _os.PathLike))


def _known_types() -> str:
    return " ".join(SAVE_METHODS)


def _extension_of(name) -> str:
    return _os.path.splitext(_os.fsdecode(name))[1].lower()


def _extension(to: str) -> str:
    """The extension of the output type that ``to`` ("png", ".PNG", ...) names."""
    extension = to.lower() if to.startswith(".") else "." + to.lower()
    if extension not in SAVE_METHODS:
        raise ValueError(f"unknown output type {to!r}; known: {_known_types()}")
    return extension


def _output_extension(target, format: str | None) -> str:
    """The extension whose writer saves to target: format's, else that of target's name (a
    path, or a file object's name attribute)."""
    if format is not None:
        return _extension(format)
    name = target if _is_path(target) else getattr(target, "name", None)
    if not _is_path(name):
        raise ValueError("a file object without a file name needs format=, such as format='png'")
    extension = _extension_of(name)
    if extension not in SAVE_METHODS:
        raise ValueError(f"unknown output type of {_os.fsdecode(name)}; known: {_known_types()}")
    return extension


_MEMORY = (bytes, bytearray, memoryview)


def _contents(source) -> tuple[bytes, str]:
    """The file that bytes or a binary file object hold, and what failures call it."""
    if isinstance(source, _MEMORY):
        return source, "<bytes>"
    if not callable(getattr(source, "read", None)):
        raise TypeError(f"a source is a path, bytes or a binary file object, not {type(source).__name__}")
    contents = source.read()
    if not isinstance(contents, _MEMORY):
        raise TypeError(f"a file object's read() gives {type(contents).__name__}, not bytes: open it in binary mode")
    return contents, "<file object>"


@_contextlib.contextmanager
def _readable(source):
    """The path the component reads source from, and the name failures give it (None: the
    path's own). Bytes and file objects go through a temporary file, removed afterwards."""
    if _is_path(source):
        yield source, None
        return
    contents, shown = _contents(source)
    with _tempfile.TemporaryDirectory(prefix="orvik-") as folder:
        path = _os.path.join(folder, "source")
        with open(path, "wb") as file:
            file.write(contents)
        yield path, shown


@_contextlib.contextmanager
def _writable(target, extension: str):
    """The path the component writes target's file to, and the name failures give it (None:
    the path's own). A file object, or a path whose extension is not the writer's, gets the
    file through a temporary one, removed afterwards."""
    if _is_path(target) and _extension_of(target) == extension:
        yield target, None
        return
    if not _is_path(target) and not callable(getattr(target, "write", None)):
        raise TypeError(f"a target is a path or a binary file object, not {type(target).__name__}")
    with _tempfile.TemporaryDirectory(prefix="orvik-") as folder:
        path = _os.path.join(folder, "picture" + extension)
        yield path, _os.fsdecode(target) if _is_path(target) else "<file object>"
        with open(path, "rb") as file:
            contents = file.read()
        if _is_path(target):
            with open(target, "wb") as file:
                file.write(contents)
        else:
            target.write(contents)


def _resolutions(key: str, value) -> tuple[float, float]:
    rule = _tables.RESOLUTION_OPTIONS[key]
    x, y = (value, value) if isinstance(value, (int, float)) else value
    if not all(rule["minimum"] <= number <= rule["maximum"] for number in (x, y)):
        raise ValueError(f"{key} wants X or (X, Y), numbers from {rule['minimum']} to {rule['maximum']}, not {value!r}")
    return float(x), float(y)


def _number(key: str, value):
    """The property value of a number option given as a number or one of its names; a
    ValueError naming the option and what it takes, as the imagefile command says it."""
    rule = _tables.NUMBER_OPTIONS[key]
    if rule["switch"] and isinstance(value, bool):
        return value
    number = rule["names"].get(value, value) if isinstance(value, str) else value
    if isinstance(number, bool) or not isinstance(number, int) or not rule["minimum"] <= number <= rule["maximum"]:
        raise ValueError(f"{key} wants {rule['accepted']}, not {value!r}")
    return bool(number) if rule["switch"] else number


def _settings(options: dict) -> dict:
    """The property values that keyword options ask for; TypeError for an unknown one,
    ValueError for a value out of its range."""
    settings = {}
    for key, value in options.items():
        if key in _tables.NUMBER_OPTIONS:
            settings[_tables.NUMBER_OPTIONS[key]["property"]] = _number(key, value)
        elif key in _tables.TEXT_OPTIONS:
            settings[_tables.TEXT_OPTIONS[key]] = value
        elif key in _tables.RESOLUTION_OPTIONS:
            settings.update(zip(_tables.RESOLUTION_OPTIONS[key]["properties"], _resolutions(key, value)))
        else:
            known = ", ".join([*OPTIONS, *_tables.RESOLUTION_OPTIONS])
            raise TypeError(f"unknown option {key!r}; known: {known}")
    return settings


# What the module sets where the caller gives nothing, as the imagefile command does
# (alpha kept), over a new object's values.
_CALLER_DEFAULTS = {rule["property"]: (bool(rule["caller"]) if rule["switch"] else rule["caller"])
                    for rule in _tables.NUMBER_OPTIONS.values() if rule["caller"] is not None}


def _apply(image_file: ImageFile, settings: dict) -> None:
    for name, value in settings.items():
        setattr(image_file, name, value)


def _load_into(image_file: ImageFile, source, frame: int):
    with _readable(source) as (path, shown):
        image = image_file.LoadFrame(path, frame) if frame else image_file.LoadImage(path)
        if image is None:
            raise _failure(image_file, "load", path, shown)
    return image


def _save_from(image_file: ImageFile, image, target, extension: str) -> None:
    with _writable(target, extension) as (path, shown):
        if not image_file.Save(image, path):
            raise _failure(image_file, "save", path, shown)


def _max_pixels(value) -> int:
    """MaxPixels for a helper call: the keyword, else ORVIK_MAX_PIXELS when set, else the
    component's default (what an Image array holds)."""
    largest = _DEFAULTS["MaxPixels"]
    if value is None:
        text = _os.environ.get("ORVIK_MAX_PIXELS")
        if not text:
            return largest
        try:
            value = int(text)
        except ValueError:
            raise ValueError(f"ORVIK_MAX_PIXELS wants a number of pixels, not {text!r}") from None
    if isinstance(value, bool) or not isinstance(value, int) or not 1 <= value <= largest:
        raise ValueError(f"max_pixels wants 1 to {largest} pixels, not {value!r}")
    return value


def _reader(max_pixels) -> ImageFile:
    """This thread's ImageFile, at its defaults but for the pixel limit of the call."""
    image_file = _image_file()
    _apply(image_file, _DEFAULTS)
    image_file.MaxPixels = _max_pixels(max_pixels)
    return image_file


def load(path, frame: int = 0, max_pixels: int | None = None, **options):
    """Loads a picture file (any format the component reads, found by content).

    ``path``: a path, the file's contents as bytes, or a binary file object (anything with
    ``read()``, read to its end). Returns a uint8 numpy array of shape (height, width, 4):
    red, green, blue, alpha, top row first, as Pillow and imageio give them. It is the
    Image array's own memory, turned round in place, not a copy. ``frame`` picks a TIFF page
    or GIF frame; ``options`` as for ``save``, of which ``keep_alpha`` (default True) and
    ``auto_orient`` (default False) change what a load gives. A picture of more than
    ``max_pixels`` pixels (default: ORVIK_MAX_PIXELS when set) is refused from its header.
    Bytes and file objects go through a temporary file (in the system's temporary folder,
    removed afterwards): the component reads files.
    """
    image_file = _reader(max_pixels)
    _apply(image_file, {**_CALLER_DEFAULTS, **_settings(options)})
    image = _load_into(image_file, path, frame)
    to_rgba_top_down(image)
    return image


def save(picture, path, format: str | None = None, **options) -> None:
    """Saves a picture, top row first, with the writer that ``format`` ("png" or ".png")
    names, else the one that the path's extension names.

    ``path``: a path or a binary file object (anything with ``write()``; one without a
    ``name`` needs ``format``). ``picture``: uint8, shape (height, width) grey, or (height,
    width, n) with n = 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA. ``options``: the keywords of
    OPTIONS and dpi (X or (X, Y)), checked as the imagefile command checks them (numbers in
    their range, or their names: tiff_compression="lzw"); everything else has the
    component's defaults, but keep_alpha and keep_metadata (True, as the imagefile command
    has them: the metadata that this thread's latest ``load`` kept is written where the
    format has room). A file object gets its file through a temporary one (in the system's
    temporary folder, removed afterwards): the component writes files.
    """
    extension = _output_extension(path, format)
    settings = _settings(options)
    image = image_array_from_picture(picture)
    image_file = _image_file()
    _apply(image_file, {**_DEFAULTS, **_CALLER_DEFAULTS, **settings})
    _save_from(image_file, image, path, extension)


def info(path, max_pixels: int | None = None) -> dict:
    """What a picture file holds, read from its headers (no pixel is decoded): width, height,
    frames, format, bits_per_sample, has_alpha, orientation, color_profile, the seven
    metadata texts and both resolutions (dots per inch), under the keys ``imagefile info
    --json`` gives them with underscores for its hyphens. ``path`` and ``max_pixels`` as for
    ``load`` (bytes and file objects through a temporary file).
    """
    image_file = _reader(max_pixels)
    with _readable(path) as (readable, shown):
        if not image_file.ReadInfo(readable):
            raise _failure(image_file, "load", readable, shown)
    details = {
        "width": image_file.InfoWidth,
        "height": image_file.InfoHeight,
        "frames": image_file.InfoFrameCount,
        "format": image_file.InfoFormat,
        "bits_per_sample": image_file.InfoBitsPerSample,
        "has_alpha": image_file.InfoHasAlpha,
        "orientation": image_file.InfoOrientation,
        "color_profile": image_file.InfoColorProfile,
    }
    details.update({key: getattr(image_file, OPTIONS[key]) for key in _TEXTS})
    details["horizontal_resolution"] = image_file.InfoHorizontalResolution
    details["vertical_resolution"] = image_file.InfoVerticalResolution
    return details


def convert(source, target, frame: int = 0, max_pixels: int | None = None, format: str | None = None, **options):
    """Loads source and saves it as target, as ``imagefile convert`` does: the writer that
    ``format`` names, else target's extension; the source's metadata carried over (all of
    it with ``keep_metadata``, otherwise the texts and resolution), options (as for
    ``save``) applied on top. ``source``, ``frame`` and ``max_pixels`` as for ``load``;
    ``target`` as ``save``'s path. Returns target (a path as str). Memory and file objects go through temporary
    files, as for ``load`` and ``save``.
    """
    extension = _output_extension(target, format)
    settings = _settings(options)
    image_file = _reader(max_pixels)
    _apply(image_file, {**_CALLER_DEFAULTS, **settings})
    image = _load_into(image_file, source, frame)
    _apply(image_file, settings)
    _save_from(image_file, image, target, extension)
    return _os.fsdecode(target) if _is_path(target) else target


def __getattr__(name: str):
    # orvik.dask imports Dask, so it is loaded on first use only.
    if name == "dask":
        return _importlib.import_module(".dask", __name__)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
