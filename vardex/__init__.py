"""The `vardex` command: redaction of streams and files, a look at what a text hides, and a
watch over an agent's memory folder with its history kept in SQLite. Built on the vardex_core
extension module; `vardex --help` lists the commands."""
