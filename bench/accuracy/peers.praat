# praat --run peers.praat LIST OUT_DIR
# For each WAV named in LIST (one path a line), writes OUT_DIR/NAME.praat_pitch.csv (To Pitch
# (ac), 75-600 Hz, the rest at its defaults) and OUT_DIR/NAME.praat_burg5000.csv and
# .praat_burg5500.csv (To Formant (burg), 5 formants below 5000 and 5500 Hz, defaults).
form Peers
    sentence list
    sentence out_dir
endform
strings = Read Strings from raw text file: list$
n = Get number of strings
for i to n
    selectObject: strings
    path$ = Get string: i
    name$ = replace_regex$(path$, "^.*/", "", 0)
    name$ = replace_regex$(name$, "\.wav$", "", 0)
    sound = Read from file: path$
    pitch = To Pitch (ac): 0, 75, 15, "no", 0.03, 0.45, 0.01, 0.35, 0.14, 600
    frames = Get number of frames
    out$ = out_dir$ + "/" + name$ + ".praat_pitch.csv"
    writeFileLine: out$, "time_s,f0_hz"
    for f to frames
        t = Get time from frame number: f
        v = Get value in frame: f, "Hertz"
        if v = undefined
            appendFileLine: out$, fixed$(t, 6), ","
        else
            appendFileLine: out$, fixed$(t, 6), ",", fixed$(v, 3)
        endif
    endfor
    removeObject: pitch
    for ceiling from 1 to 2
        selectObject: sound
        top = 4500 + 500 * ceiling
        formant = To Formant (burg): 0, 5, top, 0.025, 50
        frames = Get number of frames
        out$ = out_dir$ + "/" + name$ + ".praat_burg" + string$(top) + ".csv"
        writeFileLine: out$, "time_s,f1_hz,f2_hz,f3_hz,f4_hz"
        for f to frames
            t = Get time from frame number: f
            line$ = fixed$(t, 6)
            for k to 4
                v = Get value at time: k, t, "hertz", "linear"
                if v = undefined
                    line$ = line$ + ","
                else
                    line$ = line$ + "," + fixed$(v, 1)
                endif
            endfor
            appendFileLine: out$, line$
        endfor
        removeObject: formant
    endfor
    removeObject: sound
endfor
