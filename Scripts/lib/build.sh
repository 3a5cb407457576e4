# Sourced by the scripts that build (Scripts/test, Scripts/run, Scripts/bench, the soaks), from
# the top of the tree: the options that make a cold build cheap, and the optimised build in
# build/release that they all share, so that none of them builds it again from scratch.

# Line tables only as debug information (sanitizer reports keep their files and lines), unity
# builds of the libraries, GCC collecting its garbage less often, lld as the linker
# (Scripts/setup installs it; the default linker otherwise), and ccache when the machine has it
# (never required).
zq_build_options=(-G Ninja -DZQ_LINE_TABLES=ON -DZQ_UNITY_BUILD=ON -DZQ_COMPILER_HEAP=ON)
if command -v ld.lld >/dev/null; then
  zq_build_options+=(-DZQ_LINKER=lld)
fi
if command -v ccache >/dev/null; then
  zq_build_options+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

zq_release=build/release

# The folders with a CMakeLists.txt: the walk that finds them runs at configure time, so a
# folder that came or went needs the configure step again (a changed CMakeLists.txt is picked
# up by the build itself).
zq_cmake_folders() {
  find . -path ./build -prune -o -name CMakeLists.txt -print | sort | cksum
}

# zq_note_configured FOLDER: the folder was just configured for the CMake folders there are now.
zq_note_configured() {
  mkdir -p "$1/.run-stamps"
  zq_cmake_folders >"$1/.run-stamps/configure"
}

# zq_release_build [--jobs N] [--nice N] [-DNAME=VALUE...] [TARGET...]
# Builds the targets (everything without one) in build/release, incrementally. Scripts/setup runs
# first only when it changed since it last ran here; the configure step only when the folder was
# never configured (optimised, without the unit tests), a folder with a CMakeLists.txt came or
# went, or an option given is not what the folder holds. A folder configured before (by
# Scripts/test too) keeps its options: with others it would be built again from scratch, or
# lose its unit tests.
zq_release_build() {
  local jobs nice_level=0 options=() targets=()
  jobs=$(nproc)
  while (($#)); do
    case "$1" in
      --jobs) jobs=$2; shift 2 ;;
      --nice) nice_level=$2; shift 2 ;;
      -D*) options+=("$1"); shift ;;
      *) targets+=(--target "$1"); shift ;;
    esac
  done
  local stamps=$zq_release/.run-stamps
  mkdir -p "$stamps"
  if [[ ! -f "$stamps/setup" || Scripts/setup -nt "$stamps/setup" ]]; then
    Scripts/setup
    touch "$stamps/setup"
  fi
  local cache=$zq_release/CMakeCache.txt configure=() option
  if [[ ! -f "$cache" || ! -f "$zq_release/build.ninja" ]]; then
    configure=("${zq_build_options[@]}" -DCMAKE_BUILD_TYPE=Release -DZQ_TESTS=OFF "${options[@]}")
  else
    for option in "${options[@]}"; do
      local name=${option#-D}
      name=${name%%=*}
      grep -q "^$name:[A-Z]*=${option#*=}\$" "$cache" || configure+=("$option")
    done
    if ((${#configure[@]} == 0)) && [[ "$(cat "$stamps/configure" 2>/dev/null)" != "$(zq_cmake_folders)" ]]; then
      configure=(-DCMAKE_BUILD_TYPE=Release)
    fi
  fi
  if ((${#configure[@]})); then
    cmake -S . -B "$zq_release" "${configure[@]}"
    zq_note_configured "$zq_release"
  fi
  nice -n "$nice_level" cmake --build "$zq_release" -j "$jobs" "${targets[@]}"
}
