# A drag source of its own for the window tests, in a separate X client: a label
# that, dragged with button 1, offers text/uri-list with the URI given as the
# first argument (percent-encoded, as file managers send it). It quits after the
# drop or after a minute.
package require tkdnd
lassign $argv uri x y
wm overrideredirect . 1
label .source -text "przeciągnij" -width 14 -height 5 -background #ffd866
pack .source
wm geometry . +$x+$y
tkdnd::drag_source register .source DND_Files
bind .source <<DragInitCmd>> [list list copy DND_Files [list $uri]]
bind .source <<DragEndCmd>> {after 200 exit}
update
puts ready
flush stdout
after 60000 exit
