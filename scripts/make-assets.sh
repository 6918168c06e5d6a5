#!/usr/bin/env bash
# Rebuilds the bundled PDFs (cover page and sample report) from their groff sources.
set -euo pipefail
cd "$(dirname "$0")/.."
groff -Tpdf assets/src/header.groff > assets/header.pdf
groff -Tpdf assets/src/sample-report.groff > assets/sample-report.pdf
