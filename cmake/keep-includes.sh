#!/bin/sh
# Compiler launcher: runs the compile, then keeps a link to its dependency
# file (<object>.d, which ninja reads into its own log and deletes) as
# <object>.includes, the list of every file the compiler opened, for the
# layer check (cmake/check_layers.cmake) before the target links.
dep=
prev=
for arg; do
  [ "$prev" = "-MF" ] && dep=$arg
  prev=$arg
done
"$@" || exit
if [ -n "$dep" ] && [ -f "$dep" ]; then
  ln -f "$dep" "${dep%.d}.includes" 2>/dev/null || cp "$dep" "${dep%.d}.includes"
fi
exit 0
