"""The memory reports as a person reads them: a summary line, tables of changes, anomalies and
secrets (kinds and places only), and the files that could not be taken."""

from __future__ import annotations

import datetime

from rich.console import Console
from rich.table import Table
from rich.text import Text

from vardex.memory.report import Report
from vardex.memory.store import Snapshot

SEVERITY_STYLE = {"critical": "bold red", "high": "red", "medium": "yellow", "low": "cyan"}
SELECTION_TEXT = {"patterns": "memory files", "all": "every text file"}


def when(milliseconds: int) -> str:
    moment = datetime.datetime.fromtimestamp(milliseconds / 1000)
    return moment.strftime("%Y-%m-%d %H:%M:%S")


def count(n: int, word: str) -> str:
    return f"{n} {word}{'' if n == 1 else 's'}"


def plural_y(n: int, stem: str) -> str:
    return f"{n} {stem}{'y' if n == 1 else 'ies'}"


def changed_files(report: Report) -> list[tuple[str, list[str]]]:
    return [("added", report["added"]), ("removed", report["removed"]), ("modified", report["modified"])]


def show_changes(console: Console, report: Report) -> None:
    files, added, modified = report["files"], report["added"], report["modified"]
    if report["previous"] is None:
        console.print(f"First snapshot of this folder: {count(files, 'file')}, each checked on its own.")
        return
    console.print(f"{count(files, 'file')}: {len(added)} added, {len(report['removed'])} removed, "
                  f"{len(modified)} modified, {files - len(added) - len(modified)} unchanged.")
    rows = [(word, path) for word, paths in changed_files(report) for path in paths]
    if rows:
        table = Table(title="Changes", title_justify="left")
        table.add_column("Change")
        table.add_column("File", overflow="fold")
        for row in rows:
            table.add_row(*row)
        console.print(table)


def show_report(console: Console, title: str, report: Report) -> None:
    console.print(Text(title, style="bold"))
    show_changes(console, report)
    if report["anomalies"]:
        table = Table(title="Anomalies", title_justify="left")
        for heading in ("Severity", "Type", "Files", "Description"):
            table.add_column(heading, overflow="fold")
        for anomaly in report["anomalies"]:
            severity = anomaly["severity"]
            table.add_row(Text(severity, style=SEVERITY_STYLE.get(severity, "")), anomaly["type"],
                          "\n".join(anomaly["entries"]), anomaly["description"])
        console.print(table)
    if report["secrets"]:
        table = Table(title="Secrets", title_justify="left")
        for heading in ("File", "Line:Col", "Kind"):
            table.add_column(heading, overflow="fold")
        for secret in report["secrets"]:
            table.add_row(secret["file"], f"{secret['line']}:{secret['column']}", secret["kind"])
        console.print(table)
    for path, reason in report["skipped"].items():
        console.print(f"skipped {path}: {reason}", style="yellow")
    if report["passed_over"]:
        console.print(f"{count(len(report['passed_over']), 'binary file')} not taken (not text): "
                      + ", ".join(report["passed_over"]))
    for path in report["replaced"]:
        console.print(f"{path}: not UTF-8; decoded with replacement characters", style="yellow")
    if report["safe"]:
        console.print(Text("Safe: no anomalies, no secrets.", style="bold green"))
    else:
        console.print(Text(f"UNSAFE: {plural_y(len(report['anomalies']), 'anomal')}, "
                           f"{count(len(report['secrets']), 'secret')}.", style="bold red"))


def show_history(console: Console, folder: str, snapshots: list[Snapshot]) -> None:
    table = Table(title=f"Snapshots of {folder}", title_justify="left")
    for heading in ("ID", "Taken", "Files", "Changes", "Anomalies", "Secrets"):
        table.add_column(heading, justify="left" if heading in ("Taken", "Changes") else "right")
    table.add_column("Result")
    for snapshot in snapshots:
        report = snapshot.report
        if report["previous"] is None:
            changes = "first"
        else:
            changes = " ".join(f"{sign}{len(paths)}" for sign, (_, paths) in zip("+-~", changed_files(report)))
        files = str(snapshot.files) + (" (all)" if snapshot.selection == "all" else "")
        result = Text("safe", style="green") if snapshot.safe else Text("UNSAFE", style="bold red")
        table.add_row(str(snapshot.id), when(snapshot.taken_at), files, changes, str(len(report["anomalies"])),
                      str(len(report["secrets"])), result)
    console.print(table)
    console.print("Changes: + added, - removed, ~ modified files. Files: memory files, or every text file (all).")
