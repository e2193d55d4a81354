#pragma once
// Where Windows looks for a DLL that the process loads by name.

namespace quorrel {

// The search for every DLL that the process loads by name from now on,
// Windows' own loads on its behalf included (themed dialogs, cryptography
// providers, Winsock helpers), goes to the system directory only: never to
// the executable's own folder, which for a downloaded program is the
// Downloads folder and may hold anything a web page left there, nor to the
// current directory or PATH. A process in which it cannot be set ends as an
// internal fault. Windows only.
void restrict_dll_search();

}  // namespace quorrel
