"""`vardex memory`: snapshots of an agent's memory folder, kept encrypted in a SQLite history,
compared with the strict diff."""
