/* The shared library has no code of its own: it re-exports the engine functions. */
