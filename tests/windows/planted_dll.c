/* A DLL as someone might leave it beside a downloaded program, under the
   name of a DLL that Windows loads by name: when it is loaded, it appends
   its own file name to the file that QUORREL_PLANTED_MARK names. It exports
   nothing, so a program that really uses it fails soon after. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    wchar_t mark[1024];
    wchar_t name[1024];
    DWORD mark_length = GetEnvironmentVariableW(L"QUORREL_PLANTED_MARK", mark, 1024);
    DWORD name_length = GetModuleFileNameW(self, name, 1024);
    if (mark_length > 0 && mark_length < 1024 && name_length > 0 && name_length < 1024) {
      HANDLE file = CreateFileW(mark, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                OPEN_ALWAYS, 0, NULL);
      if (file != INVALID_HANDLE_VALUE) {
        char line[4096];
        int length = WideCharToMultiByte(CP_UTF8, 0, name, (int)name_length, line,
                                         (int)sizeof line - 1, NULL, NULL);
        DWORD written;
        if (length > 0) {
          line[length++] = '\n';
          WriteFile(file, line, (DWORD)length, &written, NULL);
        }
        CloseHandle(file);
      }
    }
  }
  return TRUE;
}
