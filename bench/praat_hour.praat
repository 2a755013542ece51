# The peer comparison of the figures: Praat (Debian's praat) analyses the same hour of 10 kHz
# speech as quelda at the sample conditions, pitch by autocorrelation (80-400 Hz, 10 ms steps)
# and Burg formants (5 formants below 5000 Hz, 25.6 ms window, 10 ms steps):
#   build/bench/quelda_make_speech 36000000 hour.raw
#   /usr/bin/time -f "%U user %S sys %e wall %M KB" praat --run bench/praat_hour.praat hour.raw
#   /usr/bin/time -f "%U user %S sys %e wall %M KB" build/quelda --no-display hour.raw \
#       samples/quelda.cfg hour.txt
form Analyse
    sentence file hour.raw
endform
sound = Read Sound from raw 16-bit Little Endian file: file$
Override sampling frequency: 10000
selectObject: sound
pitch = To Pitch (ac): 0.01, 80, 15, "no", 0.03, 0.45, 0.01, 0.35, 0.14, 400
selectObject: sound
formant = To Formant (burg): 0.01, 5, 5000, 0.0256, 50
selectObject: pitch
n = Get number of frames
selectObject: formant
m = Get number of frames
writeInfoLine: "pitch frames ", n, ", formant frames ", m
