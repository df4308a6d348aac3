"""The writers and the save options of ImageFile, one row each.

`Save` picks its writer from WRITERS by the path's extension; the imagefile command and the
orvik module take their output types, options, checks and help from both tables through
what generate_save_tables.py makes of them at build time (with the members' types and help
strings from imagefile.idl).
"""
from collections import namedtuple

# format: as reasons and help name it; extensions: lower case, without the dot; member: the
# IDL member that saves it; alpha, metadata, pages: what the format can carry (metadata: the
# Info texts and resolution; pages: several pictures in one file).
Writer = namedtuple("Writer", "format extensions member alpha metadata pages")

WRITERS = [
    Writer("BMP", ["bmp"], "SaveAsBmp", alpha=False, metadata=False, pages=False),
    Writer("GIF", ["gif"], "SaveAsGif", alpha=True, metadata=False, pages=False),
    Writer("JPEG", ["jpg", "jpeg"], "SaveAsJpeg", alpha=False, metadata=True, pages=False),
    Writer("PNG", ["png"], "SaveAsPng", alpha=True, metadata=True, pages=False),
    Writer("TIFF", ["tif", "tiff"], "SaveAsTiff", alpha=True, metadata=True, pages=True),
    Writer("WMF", ["wmf"], "SaveAsWmf", alpha=False, metadata=False, pages=False),
    Writer("EMF", ["emf"], "SaveAsEmf", alpha=False, metadata=False, pages=False),
    Writer("PCX", ["pcx"], "SaveAsPcx", alpha=False, metadata=False, pages=False),
    Writer("TGA", ["tga"], "SaveAsTga", alpha=True, metadata=False, pages=False),
    Writer("Sun Raster", ["ras", "sun"], "SaveAsRas", alpha=False, metadata=False, pages=False),
    Writer("JPEG 2000", ["jp2", "j2k"], "SaveAsJ2k", alpha=True, metadata=False, pages=False),
    Writer("WebP", ["webp"], "SaveAsWebp", alpha=True, metadata=False, pages=False),
    Writer("QOI", ["qoi"], "SaveAsQoi", alpha=True, metadata=False, pages=False),
]

# Writers that write alpha under KeepAlpha.
_ALPHA = [writer.format for writer in WRITERS if writer.alpha]

# Writers that a metadata option applies to: those that carry metadata.
METADATA = "metadata"

# keyword: the orvik module's keyword (None: not offered there); properties: the IDL
# property, or two that one value sets (dpi); flags: the imagefile command's (CLI11 names);
# help: its help line; minimum, maximum, names: what a number (or resolution) may be (names
# stand for numbers); default: what a new object holds; writers: the formats it applies to, or
# METADATA; shorthands: flags that stand for one value; caller: what the imagefile command and
# the orvik module set when the option is not given (None: the object's default). Options are
# set before a load too, where they change what the load does (alpha, orientation).
Option = namedtuple("Option", "keyword properties flags help minimum maximum names default writers shorthands caller",
                    defaults=(None, None, {}, None, (), {}, None))

_TEXT = dict(writers=METADATA, default="")

OPTIONS = [
    Option("jpeg_quality", ["JpegQuality"], "-q,--jpeg-quality,--quality", "JPEG quality, JPEG 2000 rate",
           minimum=0, maximum=100, default=75, writers=["JPEG", "JPEG 2000"]),
    Option("tiff_compression", ["TiffCompression"], "--tiff-compression", "TIFF compression", minimum=0, maximum=4,
           names={"none": 0, "lzw": 1, "rle": 2, "g3": 3, "g4": 4}, default=0, writers=["TIFF"]),
    # Python saves one picture per call, so a multi-page mode there would leave its file unfinished.
    Option(None, ["TiffMultipaged"], "--tiff-multipaged", "TIFF multi-page mode: -1 on, 0 off", minimum=-1,
           maximum=0, default=0, writers=["TIFF"], shorthands={"--multipage": -1}),
    Option("bitmap_type", ["BitmapType"], "--bitmap-type", "BMP colour depth", minimum=0, maximum=6,
           names={"rgb32": 0, "rgb24": 1, "grey-lightness": 2, "grey-luminance": 3, "grey-maximum": 4,
                  "bw-threshold": 5, "bw-dither": 6}, default=1, writers=["BMP"]),
    Option("png_compression", ["PngCompression"], "--png-compression",
           "PNG deflate level: 0 fastest to 9 smallest, -1 the writer's choice", minimum=-1, maximum=9, default=-1,
           writers=["PNG"]),
    Option("lossless", ["Lossless"], "--lossless-coding", "lossless coding where the format has both: -1 yes, 0 no",
           minimum=-1, maximum=0, default=0, writers=["WebP"], shorthands={"--lossless": -1}),
    # Alpha is kept, as users of other tools expect; the object keeps today's default.
    Option("keep_alpha", ["KeepAlpha"], "--alpha", "alpha kept where the formats hold it: -1 yes, 0 no",
           minimum=-1, maximum=0, default=0, writers=_ALPHA, shorthands={"--keep-alpha": -1, "--no-alpha": 0},
           caller=-1),
    Option("keep_metadata", ["KeepMetadata"], "--metadata",
           "the input's EXIF, XMP, IPTC and ICC profile written where the output has room: -1 yes, 0 no",
           minimum=-1, maximum=0, default=0, writers=METADATA, shorthands={"--keep-metadata": -1, "--strip": 0},
           caller=-1),
    Option("auto_orient", ["AutoOrient"], "--orientation", "picture turned upright by its EXIF orientation: -1 yes, 0 no",
           minimum=-1, maximum=0, default=0, writers=[], shorthands={"--auto-orient": -1}),
    Option("title", ["InfoTitle"], "--title", "title metadata", **_TEXT),
    Option("description", ["InfoDescription"], "--description", "description metadata", **_TEXT),
    Option("datetime", ["InfoDateTime"], "--datetime", "date and time metadata", **_TEXT),
    Option("author", ["InfoAuthor"], "--author", "author metadata", **_TEXT),
    Option("copyright", ["InfoCopyright"], "--copyright", "copyright metadata", **_TEXT),
    Option("make", ["InfoEquipmentType"], "--make", "equipment make metadata", **_TEXT),
    Option("model", ["InfoEquipmentModel"], "--model", "equipment model metadata", **_TEXT),
    # Every writer records a resolution in this range as given; outside it some store 96.
    # BMP's header holds a resolution too, though no texts.
    Option("dpi", ["InfoHorizontalResolution", "InfoVerticalResolution"], "--dpi",
           "resolution X[,Y] in dots per inch", minimum=1, maximum=1000000, default=-1.0,
           writers=[writer.format for writer in WRITERS if writer.metadata] + ["BMP"]),
]
