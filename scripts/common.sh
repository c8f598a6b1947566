# Sourced by the build scripts: how a tree is built.
#
# cmake_build DIR [ARGS...]: cmake --build DIR ARGS. Under ./run-tests, whose
# stages build side by side, every make takes its jobs from run-tests' one
# job server (MAKEFLAGS); run alone, a build takes every core.
cmake_build() {
  local dir=$1
  shift
  if [[ " ${MAKEFLAGS:-} " == *" --jobserver-auth="* ]]; then
    cmake --build "$dir" "$@"
  else
    cmake --build "$dir" -j"$(nproc)" "$@"
  fi
}

# without_jobserver CMD...: CMD without the job server's descriptors (tests,
# fuzzers and the tools they run see only their own).
without_jobserver() {
  local auth=" ${MAKEFLAGS:-} "
  if [[ $auth == *" --jobserver-auth="* ]]; then
    auth=${auth##*--jobserver-auth=}
    auth=${auth%% *}
    local read=${auth%,*} write=${auth#*,}
    (
      unset MAKEFLAGS
      eval 'exec "$@"' "$read<&-" "$write>&-"
    )
  else
    "$@"
  fi
}
