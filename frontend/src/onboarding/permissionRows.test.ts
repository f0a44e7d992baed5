import { describe, expect, it, vi } from 'vitest';
import type { MediaPermissionStatus } from '../bridge';
import { PermissionRows } from './permissionRows';
import { canRequestMissing, mergePermissionReading, permissionBadge, permissionSummary } from './permissionState';

const status = (microphone: string, screenCapture: string) => ({ microphone, screenCapture }) as MediaPermissionStatus;

describe('permission readings', () => {
  it.each([
    [status('granted', 'granted'), status('granted', 'not_determined'), 'granted'],
    [status('granted', 'denied'), status('granted', 'not_determined'), 'denied'],
    [status('granted', 'not_determined'), status('granted', 'not_determined'), 'not_determined'],
    [null, status('granted', 'not_determined'), 'not_determined'],
    [status('granted', 'granted'), status('granted', 'denied'), 'denied'],
  ])('after %j a reading of %j keeps screen capture %s', (previous, reading, screen) => {
    expect(mergePermissionReading(previous, reading).screenCapture).toBe(screen);
  });

  it('a granted screen capture read back as not_determined still shows "Allowed"', async () => {
    const readings = [status('granted', 'granted'), status('not_determined', 'not_determined')];
    const rows = new PermissionRows({
      getMediaStatus: async () => readings.shift()!,
      requestMicrophone: vi.fn(),
      requestScreenCapture: vi.fn(),
      openSettings: vi.fn(),
    });
    await rows.refresh();
    await rows.refresh();
    expect(permissionBadge(rows.getSnapshot().status?.screenCapture)).toBe('Allowed');
    expect(permissionBadge(rows.getSnapshot().status?.microphone)).toBe('Not enabled');
  });

  it('shows the failure text and keeps the last status', async () => {
    const rows = new PermissionRows({
      getMediaStatus: vi.fn().mockResolvedValueOnce(status('granted', 'granted')).mockRejectedValueOnce({}),
      requestMicrophone: vi.fn(),
      requestScreenCapture: vi.fn(),
      openSettings: vi.fn(),
    });
    await rows.refresh();
    await rows.refresh();
    expect(rows.getSnapshot().error).toBe('Could not check permissions.');
    expect(rows.getSnapshot().status).toEqual(status('granted', 'granted'));
  });

  it.each([
    [status('granted', 'granted'), false],
    [status('denied', 'granted'), false],
    [status('denied', 'not_determined'), true],
    [status('not_determined', 'granted'), true],
  ])('"Allow missing permissions" for %j: %s', (s, shown) => {
    expect(canRequestMissing(s)).toBe(shown);
  });

  it('badges and the settings summary', () => {
    expect([undefined, 'granted', 'denied', 'not_determined'].map((s) => permissionBadge(s as never))).toEqual([
      'Checking…',
      'Allowed',
      'Needs Settings',
      'Not enabled',
    ]);
    expect(permissionSummary(status('not_determined', 'granted'))).toBe('Microphone: not determined. Screen and system audio: granted.');
  });
});
