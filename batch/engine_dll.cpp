// ridara-engine.dll (Windows) is made of the engine's layer libraries, linked
// whole; this unit only gives the DLL target a source of its own.
