m4_divert(-1)
# Shared macros of the shop schema.

# ID_COLUMN: the primary key every table starts with.
m4_define(`ID_COLUMN', `id INTEGER PRIMARY KEY AUTOINCREMENT')

# AUDIT_COLUMNS: when a row was created and last changed.
m4_define(`AUDIT_COLUMNS', `created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT')

# MONEY(name): an amount in cents, never negative.
m4_define(`MONEY', `$1 INTEGER NOT NULL DEFAULT 0 CHECK ($1 >= 0)')

# RECREATE_VIEW(name): drop a view so that its definition can change.
m4_define(`RECREATE_VIEW', `DROP VIEW IF EXISTS $1;')
m4_divert(0)m4_dnl
