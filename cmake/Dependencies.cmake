# Debian packages the library links. Each issue that brings a dependency adds
# it here and its package to scripts/setup.
find_package(PkgConfig REQUIRED)
