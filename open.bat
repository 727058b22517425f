@echo off
rem Starts the launcher from the development build, building it first when needed.
setlocal
set "ROOT=%~dp0"
if not exist "%ROOT%build\tavelo.exe" (
  cmake -S "%ROOT%." -B "%ROOT%build" -G Ninja -DCMAKE_BUILD_TYPE=Debug || exit /b 1
  cmake --build "%ROOT%build" --target tavelo || exit /b 1
)
"%ROOT%build\tavelo.exe"
exit /b %ERRORLEVEL%
