# Praat on a recording as a user would run it: the 44.1 kHz stereo WAV read whole, pitch by
# autocorrelation (80-400 Hz, 10 ms steps) and Burg formants (5 formants below 5000 Hz,
# 25.6 ms window, 10 ms steps), which resample it themselves:
#   build/bench/quelda_make_speech 158760000 hour.wav 44100 2
#   /usr/bin/time -f "%U user %S sys %e wall %M KB" praat --run bench/praat_wav_hour.praat \
#       "$PWD/hour.wav"
# (Praat takes a relative name from the script's folder.)
form Analyse
    sentence file hour.wav
endform
sound = Read from file: file$
pitch = To Pitch (ac): 0.01, 80, 15, "no", 0.03, 0.45, 0.01, 0.35, 0.14, 400
selectObject: sound
formant = To Formant (burg): 0.01, 5, 5000, 0.0256, 50
selectObject: pitch
n = Get number of frames
selectObject: formant
m = Get number of frames
writeInfoLine: "pitch frames ", n, ", formant frames ", m
