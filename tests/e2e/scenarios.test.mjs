// The scripted core's client rows against the real core's: the catalogue texts, flags and the
// members' order of the `clients` answer, read through dure-cli in an empty temporary home.

import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import {mkdtempSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import path from 'node:path';
import {test} from 'node:test';

import * as S from './scenarios.mjs';

const CLI = process.env.DURE_CLI;

test(
    'clients rows have the real core\'s shape and texts', {skip: !CLI && 'DURE_CLI not set'},
    () => {
      const home = mkdtempSync(path.join(tmpdir(), 'dure-scn-'));
      try {
        const out = execFileSync(CLI, ['clients'], {
          env: {PATH: process.env.PATH, HOME: home, XDG_DATA_HOME: path.join(home, '.local/share')},
          encoding: 'utf8',
          timeout: 30000,
        });
        const real = JSON.parse(out.split('\n').find(l => l.startsWith('{"result"'))).result;
        const fake = S.clients({dsh: real.some(c => c.id === 'dsh')});
        const plain = list => list.map(({installed, keys, models, used, ...rest}) => rest);
        assert.deepEqual(real.map(c => Object.keys(c)), fake.map(c => Object.keys(c)));
        assert.deepEqual(plain(real), plain(fake));
      } finally {
        rmSync(home, {recursive: true, force: true});
      }
    });
