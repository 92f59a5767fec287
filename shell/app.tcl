# The main window of Zelvo Ridara. The state (file list, busy flag, line queue)
# and the batch live in C++ (shell/app.cpp), which provides app::add, app::clear,
# app::start, app::openout, app::close and app::initial_dir; this script builds the
# widgets and the handlers that need only Tk. app.cpp sets app::home and app::dnd
# before it runs the build steps below in order.

namespace eval app {
    variable bg #eff3f6
    variable navy #132f43
    variable green #007567
    variable idle_text "Konwertuj i sprawdź"
    variable busy_text "Trwa konwersja i walidacja…"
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
    wm geometry . 845x645
    wm minsize . 740 590
    . configure -background $bg
    option add *Font {{Segoe UI} 10}
}

proc app::header {} {
    variable navy
    image create photo app::logo -file [file join $app::home logo.png]
    frame .head -background $navy
    label .head.logo -image app::logo -background $navy -borderwidth 0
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

    # White on green while disabled too: the busy text must stay readable.
    button .body.start -text $idle_text -command app::start -background $green -foreground white \
        -disabledforeground white -relief flat -font {{Segoe UI} 11 bold}

    frame .body.row3 -background $bg
    ttk::progressbar .body.row3.bar -orient horizontal -mode determinate -maximum 1 -value 0
    label .body.row3.count -text "" -foreground $navy -background $bg -width 9 -anchor e
    pack .body.row3.count -side right
    pack .body.row3.bar -side left -fill x -expand 1

    frame .body.logbox -background $navy
    text .body.log -height 7 -wrap word -relief flat -padx 10 -pady 8 -background $navy \
        -foreground white -yscrollcommand {.body.logbar set}
    ttk::scrollbar .body.logbar -orient vertical -command {.body.log yview}
    .body.log tag configure bad -foreground #ffc2a8
    .body.log tag configure ok -foreground #acede7
    .body.log insert end "Gotowy. Wybierz eksport zbiorczy lub pojedyncze EPP i pasujące PDF-y.\nPotwierdzenia sprzedaży otrzymają oznaczenie TEST."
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
}

# Drops onto the list. On X11 tkdnd finds drop targets only among the top-level
# window's own children, so the body, which holds the list, is the target there:
# it takes a drop while the pointer is over the list, and tkdnd reports no place
# with the drop itself, so the last position decides. Windows delivers drops to
# the list itself.
proc app::drop_target {} {
    if {[tk windowingsystem] eq "x11"} {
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

proc app::over_list {x y} {
    variable over_list [expr {[winfo containing $x $y] in {.body.list .body.listbar .body.listbox}}]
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

# State of the controls that change nothing while a batch runs.
proc app::controls {state} {
    foreach w {.body.row1.clear .body.row1.choose .body.row2.browse} {
        $w state [expr {$state eq "normal" ? "!disabled" : "disabled"}]
    }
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
    set files [tk_getOpenFile -parent . -multiple 1 -initialdir [app::initial_dir] \
        -filetypes {{Dokumenty {*.epp *.pdf}} {Wszystkie {*.*}}}]
    app::add $files
}

proc app::browse {} {
    set dir [tk_chooseDirectory -parent . -initialdir [app::initial_dir]]
    if {$dir ne ""} {
        set app::dest $dir
    }
}

# tkdnd 2.6 on X11 decodes %XX escapes of the URI list byte by byte as Latin-1;
# an element made only of such characters is taken back as the UTF-8 it was.
proc app::from_x11 {path} {
    if {[tk windowingsystem] eq "x11" && [regexp {^[\u0000-\u00ff]*$} $path]} {
        return [encoding convertfrom utf-8 $path]
    }
    return $path
}

# The <<Drop>> binding: %D is a Tcl list of the dropped paths. No action is named
# as the result, so tkdnd reports a copy to the drag source.
proc app::drop {data} {
    set files {}
    foreach path $data {
        lappend files [app::from_x11 $path]
    }
    app::add $files
    return
}
