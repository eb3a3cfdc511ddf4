#!/usr/bin/env bash
# Sanitizer builds, shared by .ci/run and scripts/sanitizers.sh. Sourced.

magnora_sanitize_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# AddressSanitizer with LeakSanitizer, and UndefinedBehaviorSanitizer, whose findings abort (no
# recovery), so that a finding fails its test.
magnora_asan_flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
magnora_tsan_flags="-fsanitize=thread -fno-omit-frame-pointer"

# Configures a sanitizer build once: optimised lightly so that it stays within CI's time, with
# frame pointers for readable reports. Building is left to the caller.
sanitized_build() {  # dir, flags
  local dir=$1 flags=$2
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S "$magnora_sanitize_root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
      -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
      -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" >/dev/null
  fi
}

# The run-time options of the AddressSanitizer build. Leaks inside GTK, GLib, fontconfig, glibc
# and the other libraries of others (caches they keep for the process's life) are suppressed by
# .ci/lsan.supp, which names only those libraries.
magnora_asan_options() {
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
  export LSAN_OPTIONS=suppressions=$magnora_sanitize_root/.ci/lsan.supp:print_suppressions=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
}

magnora_tsan_options() {
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
}
