m4_divert(-1)
# The shop's column conventions, shared by its tables.

# ID_COLUMN: the primary key every table starts with.
m4_define(`ID_COLUMN', `id INTEGER PRIMARY KEY AUTOINCREMENT')

# AUDIT_COLUMNS: when a row was created and last changed.
m4_define(`AUDIT_COLUMNS', `created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT')

# MONEY(name): an amount in cents, never negative.
m4_define(`MONEY', `$1 INTEGER NOT NULL DEFAULT 0 CHECK ($1 >= 0)')
m4_divert(0)m4_dnl
