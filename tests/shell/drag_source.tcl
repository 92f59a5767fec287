# A drag source of its own for the window tests, in a separate X client: a label
# at X Y that, dragged with button 1, offers text/uri-list with the URIs given
# after them (percent-encoded, as file managers send them). It quits after the
# drop or after a minute.
#   wish8.6 drag_source.tcl X Y URI...
package require tkdnd
set uris [lassign $argv x y]
wm overrideredirect . 1
label .source -text "przeciągnij" -width 14 -height 5 -background #ffd866
pack .source
wm geometry . +$x+$y
tkdnd::drag_source register .source DND_Files
bind .source <<DragInitCmd>> [list list copy DND_Files $uris]
bind .source <<DragEndCmd>> {after 200 exit}
update
puts ready
flush stdout
after 60000 exit
