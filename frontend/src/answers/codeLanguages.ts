// Fence tags people actually write, mapped to the grammar names the highlighter registers.

export const HIGHLIGHTED_LANGUAGES = [
  'javascript', 'typescript', 'tsx', 'jsx', 'python', 'bash', 'json', 'css', 'html', 'markup',
  'markdown', 'sql', 'go', 'rust', 'java', 'cpp', 'csharp',
] as const;

const ALIASES: Record<string, string> = {
  js: 'javascript', mjs: 'javascript', cjs: 'javascript', node: 'javascript',
  ts: 'typescript', py: 'python', python3: 'python',
  sh: 'bash', shell: 'bash', zsh: 'bash', console: 'bash',
  md: 'markdown', xml: 'markup', svg: 'markup', htm: 'html',
  golang: 'go', rs: 'rust', 'c++': 'cpp', cc: 'cpp', hpp: 'cpp', h: 'cpp', c: 'cpp',
  cs: 'csharp', 'c#': 'csharp', dotnet: 'csharp', postgres: 'sql', postgresql: 'sql', mysql: 'sql', sqlite: 'sql',
};

/** The fence's language from a `language-…` class, or null for a fence without one. */
export function fenceLanguage(className: string | undefined): string | null {
  const match = /(?:^|\s)language-(\S+)/.exec(className ?? '');
  if (!match?.[1]) return null;
  const tag = match[1].toLowerCase();
  return ALIASES[tag] ?? tag;
}
