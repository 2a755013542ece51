# Reads the files quelda wrote for Praat and says, on one line a time, what Praat reads at
# each time of the times file: f0 from the PitchTier, F1..F4 and B1..B4 from the Formant,
# the label of the "voiced" tier; and whether each tier of the input TextGrid came through
# the same. Run as: praat --run praat_round_trip.praat STEM_PATH INPUT_TEXTGRID TIMES OUT
form Round trip
    text stem x
    text input x
    text times x
    text out x
endform
deleteFile: out$
pitch = Read from file: stem$ + ".PitchTier"
formant = Read from file: stem$ + ".Formant"
grid = Read from file: stem$ + ".TextGrid"
tiers = Get number of tiers
appendFileLine: out$, "tiers ", tiers
original = Read from file: input$
originals = Get number of tiers
for t to originals
    selectObject: original
    name$ = Get tier name: t
    points = Is interval tier: t
    points = 1 - points
    if points
        n = Get number of points: t
    else
        n = Get number of intervals: t
    endif
    selectObject: grid
    copy$ = Get tier name: t + 1
    same = copy$ = name$
    for i to n
        selectObject: original
        if points
            a = Get time of point: t, i
            b = a
            label$ = Get label of point: t, i
        else
            a = Get start time of interval: t, i
            b = Get end time of interval: t, i
            label$ = Get label of interval: t, i
        endif
        selectObject: grid
        if points
            c = Get time of point: t + 1, i
            d = c
            copied$ = Get label of point: t + 1, i
        else
            c = Get start time of interval: t + 1, i
            d = Get end time of interval: t + 1, i
            copied$ = Get label of interval: t + 1, i
        endif
        same = same and a = c and b = d and label$ = copied$
    endfor
    appendFileLine: out$, "tier ", t, " ", n, " ", same
endfor
strings = Read Strings from raw text file: times$
n = Get number of strings
for i to n
    selectObject: strings
    s$ = Get string: i
    time = number (s$)
    selectObject: pitch
    f0 = Get value at time: time
    line$ = s$ + " " + string$ (f0)
    selectObject: formant
    for k to 4
        f = Get value at time: k, time, "hertz", "linear"
        line$ = line$ + " " + string$ (f)
    endfor
    for k to 4
        b = Get bandwidth at time: k, time, "hertz", "linear"
        line$ = line$ + " " + string$ (b)
    endfor
    selectObject: grid
    interval = Get interval at time: 1, time
    label$ = Get label of interval: 1, interval
    if label$ = ""
        label$ = "-"
    endif
    appendFileLine: out$, line$, " ", label$
endfor
