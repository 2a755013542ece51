# tclsh peers_snack.tcl LIST OUT_DIR
# For each WAV named in LIST, writes OUT_DIR/NAME.snack_pitch.csv (snd pitch -method esps,
# 75-600 Hz) and OUT_DIR/NAME.snack_formant.csv (snd formant at its defaults), 10 ms frames.
package require snack
set list [lindex $argv 0]
set out_dir [lindex $argv 1]
set f [open $list r]
set paths [split [string trim [read $f]] "\n"]
close $f
foreach path $paths {
    set name [file rootname [file tail $path]]
    snack::sound snd
    snd read $path
    set out [open "$out_dir/$name.snack_pitch.csv" w]
    puts $out "index,f0_hz"
    set i 0
    foreach row [snd pitch -method esps -minpitch 75 -maxpitch 600] {
        puts $out "$i,[lindex $row 0]"
        incr i
    }
    close $out
    set out [open "$out_dir/$name.snack_formant.csv" w]
    puts $out "index,f1_hz,f2_hz,f3_hz,f4_hz"
    set i 0
    foreach row [snd formant] {
        puts $out "$i,[join [lrange $row 0 3] ,]"
        incr i
    }
    close $out
    snd destroy
}
