# The main window of Zelvo Ridara. The state (file list, busy flag, line queue)
# and the batch live in C++ (shell/app.cpp), which provides app::add, app::clear,
# app::start, app::openout, app::close and app::message; this script builds the
# widgets and the handlers that need only Tk. app.cpp sets app::home and app::dnd
# before it runs the build steps below in order.

namespace eval app {
    variable bg #eff3f6
    variable navy #132f43
    variable green #007567
    variable idle_text "Konwertuj i sprawdź"
    variable busy_text "Trwa konwersja i walidacja…"
    variable dest ""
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

proc app::window {} {
    variable bg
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
    ttk::button .body.row1.clear -text "Wyczyść" -command app::clear
    ttk::button .body.row1.choose -text "Dodaj pliki…" -command app::choose
    pack .body.row1.label -side left
    pack .body.row1.clear -side right
    pack .body.row1.choose -side right -padx 8
    pack .body.row1 -side top -fill x -pady 4

    listbox .body.list -height 6 -relief flat -borderwidth 0 -foreground $navy \
        -selectbackground $green
    pack .body.list -side top -fill both -expand 1 -pady 5
    if {$app::dnd} {
        # tkdnd on Windows registers the list's native window, which Tk creates
        # only when asked for it.
        winfo id .body.list
        tkdnd::drop_target register .body.list DND_Files
        bind .body.list <<Drop>> {app::drop %D}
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
    pack .body.row2 -side top -fill x -pady 4

    button .body.start -text $idle_text -command app::start -background $green -foreground white \
        -relief flat -font {{Segoe UI} 11 bold}
    pack .body.start -side top -fill x -pady 10 -ipady 8

    text .body.log -height 7 -wrap word -relief flat -padx 10 -pady 8 -background $navy \
        -foreground white
    .body.log tag configure bad -foreground #ffc2a8
    .body.log tag configure ok -foreground #acede7
    .body.log insert end "Gotowy. Wybierz eksport zbiorczy lub pojedyncze EPP i pasujące PDF-y.\nPotwierdzenia sprzedaży otrzymają oznaczenie TEST."
    pack .body.log -side top -fill both -expand 1
}

proc app::choose {} {
    set files [tk_getOpenFile -parent . -multiple 1 \
        -filetypes {{Dokumenty {*.epp *.pdf}} {Wszystkie {*.*}}}]
    app::add $files
}

proc app::browse {} {
    set dir [tk_chooseDirectory -parent .]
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
