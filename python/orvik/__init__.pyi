"""orvik: the Orvik ImageFile component for Python."""

import os
from typing import Any, TypedDict

import numpy
import numpy.typing
from typing_extensions import Unpack

from . import dask as dask

_Path = str | bytes | os.PathLike[str] | os.PathLike[bytes]
# An Image array: uint8, (height, width, 4), blue, green, red, alpha, row 0 at the bottom.
ImageArray = numpy.typing.NDArray[numpy.uint8]
# A picture for save: uint8, (height, width) grey or (height, width, 1 | 2 | 3 | 4), top row first.
Picture = numpy.typing.ArrayLike

class Options(TypedDict, total=False):
    """Keyword options of save and convert: the properties they set."""

    jpeg_quality: int
    tiff_compression: int
    bitmap_type: int
    title: str
    description: str
    datetime: str
    author: str
    copyright: str
    make: str
    model: str
    dpi: float | tuple[float, float]

SAVE_METHODS: dict[str, str]
OPTIONS: dict[str, str]

class ImageArrayMemory:
    """The Image array behind numpy arrays that a load returned: the base of those arrays, destroyed with the last of them."""

    @property
    def address(self) -> int:
        """Address of the first pixel byte."""
    @property
    def size(self) -> int:
        """Bytes of pixel data."""

class Picture:
    """A standard picture object, as ImageFile.SavePicture makes it and ImageFile.LoadPicture takes it; released with the last reference to it."""

    @property
    def Type(self) -> int:
        """The picture's type: 1 for a bitmap."""
    @property
    def Width(self) -> int:
        """Width in HIMETRIC units (0.01 mm) at the screen's resolution."""
    @property
    def Height(self) -> int:
        """Height in HIMETRIC units (0.01 mm) at the screen's resolution."""

class ImageFile:
    """An ImageFile object: loads files into Image arrays and saves Image arrays, with the options and metadata of its properties. One object per thread."""

    def __init__(self) -> None: ...
    def LoadImage(self, path: _Path) -> ImageArray | None:
        """Load the image from specified file."""
    def LoadFrame(self, path: _Path, frame: int) -> ImageArray | None:
        """Load the frame with specified index from specified file."""
    def LoadPicture(self, picture: Picture | None) -> ImageArray | None:
        """Load the image from specified standard picture storage."""
    def LoadScreenshot(self) -> ImageArray | None:
        """Load the desktop window screenshot."""
    def GetFrameCount(self, path: _Path) -> int:
        """Gets the number of frames in the file with specified path."""
    def ReadInfo(self, path: _Path) -> bool:
        """Read the size, frames, format and metadata of the image in specified file from its headers, without decoding its pixels."""
    def SaveAsBmp(self, image: ImageArray, path: _Path) -> bool:
        """Save image as Bmp file."""
    def SaveAsGif(self, image: ImageArray, path: _Path) -> bool:
        """Save image as Gif file."""
    def SaveAsJpeg(self, image: ImageArray, path: _Path) -> bool:
        """Save image as Jpeg file."""
    def SaveAsPng(self, image: ImageArray, path: _Path) -> bool:
        """Save image as Png file."""
    def SaveAsTiff(self, image: ImageArray, path: _Path) -> bool:
        """Save image as Tiff file."""
    def SaveAsWmf(self, image: ImageArray, path: _Path) -> bool:
        """Save image as Wmf file."""
    def SaveAsEmf(self, image: ImageArray, path: _Path) -> bool:
        """Save image as Emf file."""
    def SaveAsPcx(self, image: ImageArray, path: _Path) -> bool:
        """Save image as Pcx file."""
    def SaveAsTga(self, image: ImageArray, path: _Path) -> bool:
        """Save image as Tga file."""
    def SaveAsRas(self, image: ImageArray, path: _Path) -> bool:
        """Save image as Ras file."""
    def SaveAsJ2k(self, image: ImageArray, path: _Path) -> bool:
        """Save image as Jpeg2000 file."""
    def Save(self, image: ImageArray, path: _Path) -> bool:
        """Save image with the writer that the extension of the path names."""
    def SavePicture(self, image: ImageArray) -> Picture | None:
        """Save image as standard picture storage."""
    def SaveFrame(self, image: ImageArray, last: bool) -> bool:
        """Save image as frame of multipaged file."""
    def GetLastFailureReason(self) -> str:
        """Why this object's latest load or save failed (returned None or False), in words a user can act on; empty before any failure. A later success leaves it as it is. From the object's IImageFileDiagnostics interface."""
    JpegQuality: int
    """Gets or sets quality level for Jpeg compression measured in percents. Varies from 0 (means lowest quality and smallest file size) to 100 (best quality). Default value is 75 percents."""
    TiffCompression: int
    """Gets or sets compression status for Tiff format files. Value True means that the resulting file will be compressed, False otherwise."""
    BitmapType: int
    """Gets or sets the type of the bitmap file to save."""
    TiffMultipaged: bool
    """Gets or sets multipaging status for Tiff format files. Value True means that the resulting file will be multipaged, False otherwise."""
    InfoTitle: str | None
    """Gets or sets advanced image information: image title."""
    InfoDescription: str | None
    """Gets or sets advanced image information: image description."""
    InfoDateTime: str | None
    """Gets or sets advanced image information: image data and time."""
    InfoAuthor: str | None
    """Gets or sets advanced image information: author."""
    InfoCopyright: str | None
    """Gets or sets advanced image information: copyright."""
    InfoEquipmentType: str | None
    """Gets or sets advanced image information: equipment device."""
    InfoEquipmentModel: str | None
    """Gets or sets advanced image information: equipment model."""
    InfoVerticalResolution: float
    """Gets or sets advanced image information: vertical resolution."""
    InfoHorizontalResolution: float
    """Gets or sets advanced image information: horizontal resolution."""
    @property
    def InfoWidth(self) -> int:
        """Gets the width in pixels that the latest ReadInfo found."""
    @property
    def InfoHeight(self) -> int:
        """Gets the height in pixels that the latest ReadInfo found."""
    @property
    def InfoFrameCount(self) -> int:
        """Gets the number of frames or pages that the latest ReadInfo found."""
    @property
    def InfoFormat(self) -> str | None:
        """Gets the file format that the latest ReadInfo found, such as PNG or JPEG."""
    @property
    def InfoBitsPerSample(self) -> int:
        """Gets the bits per sample that the latest ReadInfo found."""
    @property
    def InfoHasAlpha(self) -> bool:
        """Gets whether the image that the latest ReadInfo found has alpha."""
    @property
    def InfoOrientation(self) -> int:
        """Gets the orientation (1 to 8) that the latest ReadInfo found."""
    @property
    def InfoColorProfile(self) -> str | None:
        """Gets the description of the embedded color profile that the latest ReadInfo found, or an empty string."""
    MaxPixels: int
    """Gets or sets the largest number of pixels a loaded image may have; larger images are refused from their headers. Default value is the largest image the Image array holds."""

def live_image_arrays() -> int:
    """How many Image arrays numpy arrays hold in this process now."""

def live_pictures() -> int:
    """How many picture objects Python holds in this process now."""

def to_rgba_top_down(image: ImageArray) -> None:
    """Turns an Image array (B, G, R, A, bottom row first; C-contiguous) into R, G, B, A, top row first, in place."""

def image_array_from_picture(picture: Picture) -> ImageArray:
    """A new Image array from a uint8 picture top row first: grey (h, w), or (h, w, n) with n = 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA."""

def load(path: _Path, frame: int = 0, max_pixels: int | None = None) -> numpy.typing.NDArray[numpy.uint8]:
    """Loads a picture file: uint8 (height, width, 4), red, green, blue, alpha, top row first, over the Image array's memory."""

def save(picture: Picture, path: _Path, **options: Unpack[Options]) -> None:
    """Saves a picture, top row first, with the writer that the path's extension names."""

def info(path: _Path, max_pixels: int | None = None) -> dict[str, Any]:
    """What a picture file holds, from its headers: width, height, frames, format, bits_per_sample, has_alpha, orientation, color_profile, the seven metadata texts and both resolutions."""

def convert(source: _Path, target: _Path, frame: int = 0, max_pixels: int | None = None, **options: Unpack[Options]) -> str:
    """Loads source and saves it as target, as imagefile convert does; returns target."""
