' The component as a script meets it, run by cscript in a folder holding sample.tga and
' cursor.cur: loads,
' converts and saves every format, reads each file back and counts frames. One line per
' step, "step: result error", that scripts/test-windows.sh compares in full. Wine's
' VBScript has no ChrW and cannot measure a byte array with UBound: arrays go back to the
' component instead (each file read back is saved again as TGA for the comparison).
Option Explicit
On Error Resume Next

Dim file, picture, back, ok, count
Sub Report(stepName, result)
    WScript.Echo stepName & ": " & result & " " & Err.Number
    Err.Clear
End Sub

Set file = CreateObject("OrvikImageFile.ImageFile")
Report "CreateObject", TypeName(file)
ok = file.LoadImage("sample.tga", picture)
Report "LoadImage sample.tga", ok
file.JpegQuality = 100
Report "JpegQuality", file.JpegQuality
file.InfoTitle = "Harbour at dawn"
Report "InfoTitle", file.InfoTitle

Sub SaveAndReadBack(method, name)
    Select Case method
        Case "SaveAsBmp": ok = file.SaveAsBmp(picture, name)
        Case "SaveAsGif": ok = file.SaveAsGif(picture, name)
        Case "SaveAsJpeg": ok = file.SaveAsJpeg(picture, name)
        Case "SaveAsPng": ok = file.SaveAsPng(picture, name)
        Case "SaveAsTiff": ok = file.SaveAsTiff(picture, name)
        Case "SaveAsPcx": ok = file.SaveAsPcx(picture, name)
        Case "SaveAsTga": ok = file.SaveAsTga(picture, name)
        Case "SaveAsRas": ok = file.SaveAsRas(picture, name)
        Case "SaveAsJ2k": ok = file.SaveAsJ2k(picture, name)
        Case "SaveAsWmf": ok = file.SaveAsWmf(picture, name)
        Case "SaveAsEmf": ok = file.SaveAsEmf(picture, name)
        Case "SaveAsWebp": ok = file.SaveAsWebp(picture, name)
        Case "SaveAsQoi": ok = file.SaveAsQoi(picture, name)
    End Select
    Report method & " " & name, ok
    ok = file.LoadImage(name, back)
    Report "LoadImage " & name, ok
    Report "GetFrameCount " & name, file.GetFrameCount(name)
    ok = file.SaveAsTga(back, "back-" & name & ".tga")
    Report "SaveAsTga back-" & name & ".tga", ok
End Sub

SaveAndReadBack "SaveAsBmp", "out.bmp"
SaveAndReadBack "SaveAsGif", "out.gif"
SaveAndReadBack "SaveAsJpeg", "out.jpg"
SaveAndReadBack "SaveAsPng", "out.png"
SaveAndReadBack "SaveAsTiff", "out.tif"
SaveAndReadBack "SaveAsPcx", "out.pcx"
SaveAndReadBack "SaveAsTga", "out.tga"
SaveAndReadBack "SaveAsRas", "out.ras"
SaveAndReadBack "SaveAsJ2k", "out.jp2"
SaveAndReadBack "SaveAsWmf", "out.wmf"
SaveAndReadBack "SaveAsEmf", "out.emf"

' IImageFile2's save by extension.
ok = file.Save(picture, "by-extension.png")
Report "Save by-extension.png", ok
ok = file.LoadImage("by-extension.png", back)
Report "LoadImage by-extension.png", ok
ok = file.Save(picture, "unknown.xyz")
Report "Save unknown.xyz", ok
file.Lossless = True
SaveAndReadBack "SaveAsWebp", "out.webp"
SaveAndReadBack "SaveAsQoi", "out.qoi"
file.Lossless = False

' KeepMetadata: off by default; a load under it keeps the file's metadata for the next save.
Report "KeepMetadata", file.KeepMetadata
file.KeepMetadata = True
Report "KeepMetadata set", file.KeepMetadata
ok = file.LoadImage("by-extension.png", back)
Report "LoadImage by-extension.png kept", ok
ok = file.Save(back, "kept.jpg")
Report "Save kept.jpg", ok
file.KeepMetadata = False

' A document of three pages, then one of its frames.
file.TiffMultipaged = True
ok = file.SaveAsTiff(picture, "pages.tif")
Report "SaveAsTiff pages.tif", ok
ok = file.SaveFrame(picture, False)
Report "SaveFrame", ok
ok = file.SaveFrame(picture, True)
Report "SaveFrame last", ok
ok = file.SaveFrame(picture, True)
Report "SaveFrame after the last", ok
Report "GetFrameCount pages.tif", file.GetFrameCount("pages.tif")
ok = file.LoadFrame("pages.tif", 2, back)
Report "LoadFrame pages.tif 2", ok
ok = file.SaveAsTga(back, "back-page-2.tga")
Report "SaveAsTga back-page-2.tga", ok
ok = file.LoadFrame("pages.tif", 3, back)
Report "LoadFrame pages.tif 3", ok

' A picture object, and back.
Dim standardPicture
ok = file.SavePicture(picture, standardPicture)
Report "SavePicture", ok
Report "Picture type", standardPicture.Type
ok = file.LoadPicture(standardPicture, back)
Report "LoadPicture", ok
ok = file.SaveAsTga(back, "back-picture.tga")
Report "SaveAsTga back-picture.tga", ok

' A cursor from the shared corpus, through USER.
ok = file.LoadImage("cursor.cur", back)
Report "LoadImage cursor.cur", ok
ok = file.SaveAsTga(back, "back-cursor.tga")
Report "SaveAsTga back-cursor.tga", ok

' Failures are Success false, never a script error.
ok = file.LoadImage("missing.png", back)
Report "LoadImage missing.png", ok
ok = file.SaveAsPng(back, "never.png")
Report "SaveAsPng of nothing", ok
ok = file.NoSuchMember()
Report "NoSuchMember", ok
