// When a quota window resets, or how old its sample is, as the quota views show it, in the
// interface language (ai/texts.js).
import { tr } from '../frame/ui_lang.js';
import './texts.js';

const two = (n) => String(n).padStart(2, '0');

// The reset time of a bucket in milliseconds: its `resetTime` text when it has one (no time
// when that does not parse: `resetsAtTs` is then not looked at), else `resetsAtTs` seconds.
function resetTarget(bucket) {
  const text = bucket.resetTime;
  if (text !== undefined && text !== null && String(text) !== '') {
    const ms = Date.parse(String(text));
    return Number.isNaN(ms) ? null : ms;
  }
  const ts = bucket.resetsAtTs;
  return typeof ts === 'number' && ts > 0 ? ts * 1000 : null;
}

// `now` is in milliseconds; the sample's date is written in the local time zone.
export function formatQuotaResetCountdown(bucket, now = Date.now()) {
  const b = bucket && typeof bucket === 'object' ? bucket : {};
  const target = resetTarget(b);
  if (target === null) {
    const sampled = b.sampledAtMs;
    if (typeof sampled !== 'number' || !(sampled > 0)) return '';
    const age = Math.max(0, Math.round((now - sampled) / 1000));
    if (age < 3600) return tr('{m}分钟前同步', { m: Math.max(1, Math.round(age / 60)) });
    const d = new Date(sampled);
    return tr('{date} 同步', { date: `${two(d.getMonth() + 1)}/${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}` });
  }
  const left = Math.round((target - now) / 1000);
  if (left <= 0) return tr('即将重置');
  const days = Math.floor(left / 86400);
  const hours = Math.floor((left % 86400) / 3600);
  const minutes = Math.max(1, Math.floor((left % 3600) / 60));
  if (days > 0) return tr('{d}天{h}小时后重置', { d: days, h: hours });
  if (hours > 0) return tr('{h}小时{m}分后重置', { h: hours, m: minutes });
  return tr('{m}分钟后重置', { m: minutes });
}
