# Writes the TextGrids that the reader's tests read back: the same grid in Praat's long and
# short text formats, in ASCII, and with labels that are not ASCII in UTF-16 (Praat's own
# choice) and in UTF-8; and in Praat's binary format, without and with them. Run as: praat --run make_fixtures.praat OUTPUT_DIR
form Fixtures
    text dir .
endform
Text writing preferences: "try ASCII, then UTF-16"
tg = Create TextGrid: 0, 2.5, "words phones bells", "bells"
Set interval text: 1, 1, "he said ""hi"", ok"
Insert boundary: 1, 0.7
Insert boundary: 1, 1.3
Set interval text: 1, 2, "two" + newline$ + "lines"
Insert boundary: 2, 0.1
Insert boundary: 2, 0.123456789
Set interval text: 2, 2, "a"
Set interval text: 2, 3, "b"
Insert point: 3, 0.5, "ding"
Insert point: 3, 1.75, ""
Save as text file: dir$ + "/ascii_long.TextGrid"
Save as short text file: dir$ + "/ascii_short.TextGrid"
Save as binary file: dir$ + "/ascii_binary.TextGrid"
Set interval text: 1, 3, "été ʃ 😀"
Save as text file: dir$ + "/utf16_long.TextGrid"
Save as short text file: dir$ + "/utf16_short.TextGrid"
Save as binary file: dir$ + "/utf16_binary.TextGrid"
Text writing preferences: "UTF-8"
Save as text file: dir$ + "/utf8_long.TextGrid"
Save as short text file: dir$ + "/utf8_short.TextGrid"
