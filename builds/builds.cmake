# The three builds of the machine: one entry per parameter file in this
# folder. Everything build-specific in the tree is compiled once per entry.
set(MACHINE_BUILDS machine8 machine16 machine32)
