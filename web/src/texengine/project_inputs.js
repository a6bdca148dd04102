// Gathering the project for an in-page compile: from the joined collaboration room, else
// through the back end's tools.

export function mainFileOf(editor) {
  return editor?.mainTex || editor?.relPath || 'main.tex';
}

// deps: { state, callTool, getEditorText, getCollabState, collabFetchDecryptedAsset, base64ToBytes }
export async function gatherProjectInputsForWasm(deps) {
  const editor = deps.state.editor || {};
  const mainRel = mainFileOf(editor);
  const openRel = editor.relPath;
  const projectFiles = [];
  const collab = deps.getCollabState?.();

  if (collab?.connected && collab.yfiles) {
    for (const [rel, ytext] of collab.yfiles.entries()) {
      const text = rel === openRel ? deps.getEditorText() : String(ytext?.toString?.() ?? ytext ?? '');
      projectFiles.push([rel, text]);
    }
    if (collab.aesKey && collab.yassets) {
      for (const [rel, entry] of collab.yassets.entries()) {
        const sha = entry?.sha;
        if (!sha) continue;
        try {
          const bytes = collab.assetMemoryCache?.get?.(sha) || (await deps.collabFetchDecryptedAsset?.(sha));
          if (bytes && bytes.length !== undefined) projectFiles.push([rel, new Uint8Array(bytes)]);
        } catch (_) {
          // an asset that cannot be had is left out
        }
      }
    }
    return { mainRel, projectFiles };
  }

  const path = deps.state.path;
  for (const file of Array.isArray(editor.files) ? editor.files : []) {
    const rel = file?.relPath;
    if (!rel) continue;
    if (rel === openRel) {
      projectFiles.push([rel, deps.getEditorText()]);
      continue;
    }
    try {
      const r = await deps.callTool('read_tex_file', { path, relPath: rel, includeSymbols: false });
      const content = r?.structuredContent?.content;
      if (typeof content === 'string') projectFiles.push([rel, content]);
    } catch (_) {
      // an unreadable file is left out; the engine reports it if the project needs it
    }
  }

  try {
    const manifest = await deps.callTool('list_project_sync_manifest', { path });
    const items = manifest?.structuredContent?.items;
    for (const item of Array.isArray(items) ? items : []) {
      if (item?.kind !== 'binary' || !item.relPath) continue;
      const r = await deps.callTool('read_project_asset', { path, relPath: item.relPath });
      const b64 = r?.structuredContent?.dataB64;
      if (typeof b64 === 'string') projectFiles.push([item.relPath, deps.base64ToBytes(b64)]);
    }
  } catch (_) {
    // the assets gathered so far are kept
  }
  return { mainRel, projectFiles };
}
