// The report options dialog, the report builder and its pictures, for their
// browser tests.
import { createReportOptions } from '../../../../ui/js/reports/report-options.js';
import * as images from '../../../../ui/js/reports/pdf-images.js';
import { exportPDFReport } from '../../../../ui/js/reports/pdf-report.js';
import { TemplateLoader } from '../../../../ui/js/core/template-loader.js';
import { translatePage } from '../../../../ui/js/i18n/i18n.js';
import { applyTheme } from '../../../../ui/js/core/theme.js';

window.__reports = { createReportOptions, images, exportPDFReport, TemplateLoader, translatePage, applyTheme };
