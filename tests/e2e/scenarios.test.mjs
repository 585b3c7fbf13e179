// The scripted core against the real core's answers through dure-cli in a temporary home: the
// catalogue texts, flags and members' order of `clients`, and what the desktop apps' writers say
// when they connect and restore.

import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import {chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import path from 'node:path';
import {test} from 'node:test';

import * as S from './scenarios.mjs';

const CLI = process.env.DURE_CLI;
const FAKEBIN = new URL('../fakebin', import.meta.url).pathname;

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

test(
    'the desktop apps\' writers answer as the scripted core says',
    {skip: !CLI && 'DURE_CLI not set'}, () => {
      const home = mkdtempSync(path.join(tmpdir(), 'dure-scn-'));
      const apps = path.join(home, 'SystemApplications');
      const put = (rel, text) => {
        mkdirSync(path.dirname(path.join(home, rel)), {recursive: true});
        writeFileSync(path.join(home, rel), text);
      };
      // A desktop application as the desktop lists it: its entry and a program that exists.
      const app = (id, program) => {
        const exec = path.join(home, 'opt', id, program);
        put(path.relative(home, exec), '#!/bin/sh\n');
        chmodSync(exec, 0o755);
        put(`.local/share/applications/${id}.desktop`,
            `[Desktop Entry]\nType=Application\nName=${id}\nExec=${exec}\n`);
      };
      const cli = (command, args, links = []) => {
        const out = execFileSync(
            CLI,
            [
              '--set', `applications_dir=${apps}`, '--set', 'website_origin=http://127.0.0.1:9',
              ...links.flatMap(l => ['--link', l]), command, JSON.stringify(args)
            ],
            {
              env: {
                PATH: `${FAKEBIN}:${process.env.PATH}`,
                HOME: home,
                XDG_DATA_HOME: path.join(home, '.local/share'),
                XDG_DATA_DIRS: path.join(home, 'usr/share'),
              },
              encoding: 'utf8',
              timeout: 30000,
            });
        return JSON.parse(out.split('\n').find(l => l.startsWith('{"result"'))).result;
      };
      const link = k => `brastonvik://setup?key=${k.key}&models=${
          S.groupModels(k.group).join(',')}&group=${encodeURIComponent(k.group)}`;
      const apply = (ids, key) => {
        const models = S.groupModels(key.group);
        return cli(
            'apply', {ids, picks: [models], main: 0, default: S.pickDefault(models)}, [link(key)]);
      };
      try {
        // ZCode and WorkBuddy have no build here: their folders are enough.
        app('claude-desktop', 'claude-desktop');
        put('.zcode/v2/provider_config.json', '');
        put('.workbuddy/models.json', '[]');
        const states = {zcode: true, workbuddy: true, 'claude-desktop': true};

        const plain = S.keyById(11);  // no Claude models
        const models = S.groupModels(plain.group);
        assert.deepEqual(
            apply(['zcode', 'workbuddy'], plain),
            S.applyResults(
                ['zcode', 'workbuddy'], S.pickDefault(models), models.length, states, plain.group));
        const claude = S.keyById(12);
        const claudeModels = S.groupModels(claude.group).filter(m => m.startsWith('claude-'));
        assert.deepEqual(
            apply(['claude-desktop'], claude),
            S.applyResults(
                ['claude-desktop'], S.pickDefault(claudeModels), claudeModels.length, states));
        for (const id of ['zcode', 'workbuddy', 'claude-desktop']) {
          assert.equal(cli('restore', {id}), S.RESTORED[id]);
        }
      } finally {
        rmSync(home, {recursive: true, force: true});
      }
    });
