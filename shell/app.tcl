# The main window of Zelvo Ridara. The state (file list, busy flag, line queue)
# and the batch live in C++ (shell/app.cpp), which provides app::add, app::clear,
# app::start, app::stop, app::openout, app::close, app::initial_dir and app::remember; this script builds the
# widgets and the handlers that need only Tk. app.cpp sets app::home and app::dnd
# before it runs the build steps below in order.

namespace eval app {
    variable bg #eff3f6
    variable navy #132f43
    variable green #007567
    variable green_light #168575
    variable idle_text "Konwertuj i sprawdź"
    variable dest ""
    # Milliseconds before each new try of a refused drop registration.
    variable drop_retries {250 500 1000 2000 4000}
}

# Output of the process goes to the start log: UTF-8, each line at once.
fconfigure stdout -encoding utf-8 -translation lf -buffering line
fconfigure stderr -encoding utf-8 -translation lf -buffering none

# A failure in an event handler is reported on standard error; the window goes on.
proc app::report {message options} {
    puts stderr "Błąd w obsłudze zdarzenia: [dict get $options -errorinfo]"
}
interp bgerror {} app::report

# Fails unless `file` opens and begins with the header of an icon file.
proc app::require_icon {file} {
    set f [::open $file rb]
    try {
        set head [read $f 4]
    } finally {
        ::close $f
    }
    if {$head ne "\x00\x00\x01\x00"} {
        error "To nie jest plik ikony: $file"
    }
}

# Tk's own dialogs speak Polish whatever the process's locale: its message
# catalogue is loaded for the ::tk namespace, where the dialogs look texts up.
proc app::polish {} {
    package require msgcat
    ::msgcat::mclocale pl
    namespace eval ::tk [list ::msgcat::mcload [file join $::tk_library msgs]]
    # The open-file dialog asks for this text with two spaces, the catalogue has one.
    namespace eval ::tk {
        ::msgcat::mcset pl "File \"%1\$s\"  does not exist." [::msgcat::mc "File \"%1\$s\" does not exist."]
    }
}

# The window is laid out for 96 dpi; on a denser screen its sizes grow with Tk's
# scaling (pixels per point: 96/72 at 96 dpi), by quarters as desktops scale (a
# screen's dpi is seldom exact), never below the 96-dpi sizes.
proc app::factor {} {
    expr {max(1.0, round([tk scaling] * 72 / 96.0 * 4) / 4.0)}
}

# PIXELS at 96 dpi, scaled, and no more than the screen has in that direction.
proc app::scaled {pixels direction} {
    expr {min(round($pixels * [app::factor]), [winfo screen$direction .])}
}

proc app::window {} {
    variable bg
    app::polish
    wm title . "Zelvo   /   zOdireri Ridara   0.4"
    if {[tk windowingsystem] eq "win32"} {
        wm iconbitmap . -default [file join $app::home Zelvo_Ridara.ico]
    } else {
        # X11 takes window icons only as photo images, so the PNG form is shown;
        # the product icon must still be there and be an icon, as on Windows.
        app::require_icon [file join $app::home Zelvo_Ridara.ico]
        image create photo app::icon -file [file join $app::home Zelvo_Ridara.png]
        wm iconphoto . -default app::icon
    }
    wm geometry . [app::scaled 845 width]x[app::scaled 645 height]
    wm minsize . [app::scaled 740 width] [app::scaled 590 height]
    . configure -background $bg
    option add *Font {{Segoe UI} 10}
}

proc app::header {} {
    variable navy
    image create photo app::logo -file [file join $app::home logo.png]
    # Photo images zoom by whole factors only.
    image create photo app::logo_shown
    app::logo_shown copy app::logo -zoom [expr {max(1, round([app::factor]))}]
    frame .head -background $navy
    label .head.logo -image app::logo_shown -background $navy -borderwidth 0
    label .head.title -text "Zelvo   /   zOdireri Ridara" -foreground white -background $navy \
        -font {{Segoe UI} 18 bold}
    label .head.std -text "ZUGFeRD   •   EN 16931" -foreground #92e6d9 -background $navy
    pack .head.logo -side left -padx {18 0}
    # The right-side label first, so that a narrow window clips the title instead.
    pack .head.std -side right -padx 20
    pack .head.title -side left -padx 20 -pady 15
    pack .head -side top -fill x
}

proc app::body {} {
    variable bg
    frame .body -background $bg
    pack .body -side top -fill both -expand 1 -padx 22 -pady 14
}

proc app::rows {} {
    variable bg
    variable navy
    variable green
    variable idle_text

    frame .body.row1 -background $bg
    if {$app::dnd} {
        set hint "Przeciągnij EPP i PDF na listę"
    } else {
        set hint "Wybierz EPP i PDF"
    }
    label .body.row1.label -text $hint -foreground $navy -background $bg
    label .body.row1.count -text "" -foreground $navy -background $bg
    ttk::button .body.row1.clear -text "Wyczyść" -command app::clear
    ttk::button .body.row1.choose -text "Dodaj pliki…" -command app::choose
    pack .body.row1.label -side left
    pack .body.row1.clear -side right
    pack .body.row1.choose -side right -padx 8
    pack .body.row1.count -side right -padx 8

    # The list and the log sit in frames of their own, beside their scroll bars.
    frame .body.listbox -background $bg
    listbox .body.list -height 6 -relief flat -borderwidth 0 -foreground $navy \
        -selectbackground $green -yscrollcommand {.body.listbar set}
    ttk::scrollbar .body.listbar -orient vertical -command {.body.list yview}
    pack .body.listbar -in .body.listbox -side right -fill y
    pack .body.list -in .body.listbox -side left -fill both -expand 1
    if {$app::dnd} {
        app::register_drops
    }

    frame .body.row2 -background $bg
    label .body.row2.label -text "Zapis do   " -foreground $navy -background $bg
    ttk::entry .body.row2.dest -textvariable app::dest
    ttk::button .body.row2.browse -text "Zmień…" -command app::browse
    ttk::button .body.row2.open -text "Otwórz folder" -command app::openout
    pack .body.row2.label -side left
    pack .body.row2.open -side right
    pack .body.row2.browse -side right -padx 5
    pack .body.row2.dest -side left -fill x -expand 1

    # White on green while disabled too: the busy text must stay readable; under the
    # pointer a lighter green, so that it never looks disabled.
    button .body.start -text $idle_text -command app::start -background $green -foreground white \
        -disabledforeground white -activebackground $app::green_light -activeforeground white \
        -relief flat -font {{Segoe UI} 11 bold}

    frame .body.row3 -background $bg
    ttk::progressbar .body.row3.bar -orient horizontal -mode determinate -maximum 1 -value 0
    label .body.row3.count -text "" -foreground $navy -background $bg -width 16 -anchor e
    # Shown while a batch runs (app::controls).
    ttk::button .body.row3.stop -text "Przerwij" -command app::stop
    pack .body.row3.count -side right
    pack .body.row3.bar -side left -fill x -expand 1

    frame .body.logbox -background $navy
    text .body.log -height 7 -wrap word -relief flat -padx 10 -pady 8 -background $navy \
        -foreground white -yscrollcommand {.body.logbar set}
    ttk::scrollbar .body.logbar -orient vertical -command {.body.log yview}
    .body.log tag configure bad -foreground #ffc2a8
    .body.log tag configure ok -foreground #acede7
    .body.log insert end "Gotowy. Wybierz eksport zbiorczy lub pojedyncze EPP i pasujące PDF-y.\nPotwierdzenia sprzedaży otrzymają oznaczenie TEST."
    # Read-only: the lines come through app::log_line. It still takes the focus, so
    # that a line can be selected and copied, and Tab leaves it both ways.
    .body.log configure -state disabled -takefocus 1
    bind .body.log <Shift-Tab> {tk::TabToWindow [tk_focusPrev %W]; break}
    pack .body.logbar -in .body.logbox -side right -fill y
    pack .body.log -in .body.logbox -side left -fill both -expand 1

    # Packed from the bottom up to the list, so that a small window shrinks the
    # list and the log, which scroll, and never cuts the rows.
    pack .body.row1 -side top -fill x -pady 4
    pack .body.logbox -side bottom -fill both -expand 1
    pack .body.row3 -side bottom -fill x -pady {0 8}
    pack .body.start -side bottom -fill x -pady 10 -ipady 8
    pack .body.row2 -side bottom -fill x -pady 4
    pack .body.listbox -side top -fill both -expand 1 -pady 5
    app::keys
}

# The keyboard: Enter presses the focused button, and in the destination field it
# starts the batch.
proc app::keys {} {
    foreach w {.body.row1.clear .body.row1.choose .body.row2.browse .body.row2.open .body.start .body.row3.stop} {
        foreach key {<Return> <KP_Enter>} {
            bind $w $key {%W invoke; break}
        }
    }
    foreach key {<Return> <KP_Enter>} {
        bind .body.row2.dest $key {app::start; break}
    }
}

proc app::log_clear {} {
    .body.log configure -state normal
    .body.log delete 1.0 end
    .body.log configure -state disabled
}

# One line of the batch at the end of the log, shown.
proc app::log_line {line tag} {
    .body.log configure -state normal
    try {
        .body.log insert end "$line\n" $tag
    } finally {
        .body.log configure -state disabled
    }
    .body.log see end
}

# Drops onto the list. On X11 tkdnd finds drop targets only among the top-level
# window's own children, so the body, which holds the list, is the target there:
# it takes a drop while the pointer is over the list, and tkdnd reports no place
# with the drop itself, so the last position decides. Windows delivers drops to
# the list itself.
proc app::drop_target {} {
    if {[tk windowingsystem] eq "x11"} {
        app::whole_selection
        tkdnd::drop_target register .body DND_Files
        bind .body <<DropPosition>> {app::over_list %X %Y}
        bind .body <<DropLeave>> {set app::over_list 0}
        bind .body <<Drop>> {app::drop_on_body %D}
    } else {
        # tkdnd on Windows registers the list's native window, which Tk creates
        # only when asked for it.
        winfo id .body.list
        tkdnd::drop_target register .body.list DND_Files
        bind .body.list <<Drop>> {app::drop %D}
    }
}

# tkdnd's own reader of the dropped data takes only the first piece of a transfer
# that comes in pieces (X's INCR, which Tk drag sources use above 4000 bytes): Tk's
# `selection get` reads it whole. tkdnd wants the data as a list of byte values;
# Tk gives text, or hexadecimal bytes for a type it does not know as text (GTK's).
proc app::whole_selection {} {
    namespace eval ::tkdnd::xdnd {}
    proc ::tkdnd::xdnd::_selection_get {args} {
        set text [selection get {*}[dict remove $args -time]]
        if {[regexp {^0x[[:xdigit:]]{1,2}( |$)} $text]} {
            return [lmap byte $text {expr {$byte}}]
        }
        binary scan [encoding convertto utf-8 $text] cu* bytes
        return $bytes
    }
}

# Registration of the list as a drop target, which must never keep the window
# from opening. X11 registers at once. Windows waits until the window is on screen
# and the loop is idle: OLE may refuse a window that is not shown yet ("invalid
# window handle"), and under Wine its first registration may wait for the prefix's
# services. A refusal is tried again a few times, further apart each time; after the
# last the window goes on without drops, as without tkdnd, and the start log says why.
proc app::register_drops {} {
    if {[tk windowingsystem] eq "x11"} {
        app::try_drops 0
    } else {
        app::when_shown
    }
}

proc app::when_shown {} {
    if {[winfo exists .body.list] && [winfo viewable .body.list]} {
        after idle {after 0 {app::try_drops 0}}
    } else {
        after 100 app::when_shown
    }
}

proc app::try_drops {tries} {
    variable drop_retries
    if {![catch app::drop_target problem]} {
        return
    }
    if {$tries >= [llength $drop_retries]} {
        app::without_drops $problem
        return
    }
    puts stderr "Upuszczanie plików: $problem"
    after [lindex $drop_retries $tries] [list app::try_drops [expr {$tries + 1}]]
}

proc app::without_drops {problem} {
    puts stderr "Upuszczanie plików niedostępne: $problem"
    set app::dnd 0
    .body.row1.label configure -text "Wybierz EPP i PDF"
}

# Whether the pointer at X Y (root coordinates) is over the list or its scroll bar,
# from their frame's place and size: GTK draws its drag icon under the pointer, so
# the window found there is that icon's, never ours.
proc app::over_list {x y} {
    set w .body.listbox
    set left [winfo rootx $w]
    set top [winfo rooty $w]
    variable over_list [expr {[winfo ismapped $w] && $x >= $left && $x < $left + [winfo width $w] &&
                              $y >= $top && $y < $top + [winfo height $w]}]
    if {$over_list} {
        return copy
    }
    return refuse_drop
}

proc app::drop_on_body {data} {
    variable over_list
    if {[info exists over_list] && $over_list} {
        set over_list 0
        app::drop $data
    }
    return
}

# State of the controls that change nothing while a batch runs; "Przerwij" is
# there only while one runs.
proc app::controls {state} {
    foreach w {.body.row1.clear .body.row1.choose .body.row2.browse} {
        $w state [expr {$state eq "normal" ? "!disabled" : "disabled"}]
    }
    if {$state eq "normal"} {
        pack forget .body.row3.stop
    } else {
        .body.row3.stop state !disabled
        pack .body.row3.stop -side right -padx {8 0} -before .body.row3.count
    }
}

# Until the first invoice starts the batch reads the printouts.
proc app::reading {} {
    .body.row3.bar configure -maximum 1 -value 0
    .body.row3.count configure -text "Odczyt wydruków…"
}

proc app::progress {finished total} {
    if {$total <= 0} {
        .body.row3.bar configure -maximum 1 -value 0
        .body.row3.count configure -text ""
        return
    }
    .body.row3.bar configure -maximum $total -value $finished
    .body.row3.count configure -text "$finished / $total"
}

proc app::choose {} {
    set files [tk_getOpenFile -parent . -multiple 1 -initialdir [app::initial_dir files] \
        -filetypes {{Dokumenty {*.epp *.pdf}} {Wszystkie {*.*}}}]
    app::added_from $files
    app::add $files
}

# The folder of the first of the chosen or dropped files, for the next "Dodaj pliki…".
proc app::added_from {files} {
    if {[llength $files]} {
        app::remember files [file dirname [lindex $files 0]]
    }
}

proc app::browse {} {
    set dir [tk_chooseDirectory -parent . -initialdir [app::initial_dir dest]]
    if {$dir ne ""} {
        set app::dest $dir
        app::remember dest $dir
    }
}

# The <<Drop>> binding: %D is a Tcl list of the dropped paths. No action is named
# as the result, so tkdnd reports a copy to the drag source.
proc app::drop {data} {
    app::added_from $data
    app::add $data
    return
}
